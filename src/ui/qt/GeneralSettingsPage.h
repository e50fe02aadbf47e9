#pragma once

#include "ui/qt/SettingsPage.h"

#include <QPointer>

namespace clatterly {

// The General tab: the notices about input access and a missing tray, open at login, the
// language, and the links to more.
class GeneralSettingsPage final : public SettingsPage {
    Q_OBJECT

  public:
    GeneralSettingsPage(SettingsWindowServices& services, QWidget* parent = nullptr);

  private:
    void rebuild() override;
    void addNotices();
    void openGrantAccess();
    void readOpenAtLogin();

    QPointer<SwitchButton> openAtLogin_;
    QPointer<QWidget> grantAccessDialog_;
};

}  // namespace clatterly
