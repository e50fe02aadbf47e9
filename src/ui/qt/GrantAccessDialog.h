#pragma once

#include "ui/AppLanguage.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace clatterly {

// Explains how this user gets access to the input devices: the exact command to run in a
// terminal, with a button that copies it, then logging out and in again.
class GrantAccessDialog final : public QDialog {
    Q_OBJECT

  public:
    GrantAccessDialog(const QString& title, const QString& command, AppLanguage language,
                      QWidget* parent = nullptr);

    QLineEdit* commandField() const { return command_; }
    QPushButton* copyButton() const { return copy_; }

  private:
    QLineEdit* command_;
    QPushButton* copy_;
};

}  // namespace clatterly
