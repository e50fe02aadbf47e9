#pragma once

#include "ui/AppLanguage.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QProcess;
class QPushButton;

namespace clatterly {

// Explains how this user gets access to the input devices: the exact command to run in a
// terminal, with a button that copies it, then logging out and in again; and, where pkexec
// and the package's helper are installed, a button that grants it in one step without
// logging out (see platform/linux/session/InputAccessGrant.h).
class GrantAccessDialog final : public QDialog {
    Q_OBJECT

  public:
    GrantAccessDialog(const QString& title, const QString& command, AppLanguage language,
                      QWidget* parent = nullptr);

    QLineEdit* commandField() const { return command_; }
    QPushButton* copyButton() const { return copy_; }
    // Null where the one-step grant cannot be offered.
    QPushButton* grantNowButton() const { return grantNow_; }
    QLabel* grantStatus() const { return grantStatus_; }

  private:
    void grantNow();
    void grantFinished(int exitStatus, const QString& errors);

    AppLanguage language_;
    QLineEdit* command_;
    QPushButton* copy_;
    QPushButton* grantNow_ = nullptr;
    QLabel* grantStatus_ = nullptr;
    QProcess* process_ = nullptr;
};

}  // namespace clatterly
