#pragma once

#include "ui/MenuBarView.h"
#include "ui/qt/MenuWidgets.h"
#include "ui/qt/StatusIconArtwork.h"

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace clatterly {

class Dispatcher;
class GrantAccessDialog;
class LocalizationManager;
class MenuBarController;

// The status icon in the desktop's tray and the menu that opens from it. The icon has no
// permanent context menu: a primary click opens the drawn menu at the pointer, a secondary
// click flips the master switch. Where the program cannot place a popup of its own (a
// Wayland session, whose tray host is reached over D-Bus), the same rows are handed to the
// host as a plain menu that the host shows itself. Main thread only.
class StatusTrayView final : public MenuBarView {
  public:
    StatusTrayView(MenuBarController& controller, LocalizationManager& localization,
                   Dispatcher& dispatcher, MenuWidgets::Form form,
                   const StatusIconArtwork& artwork);
    ~StatusTrayView() override;

    StatusTrayView(const StatusTrayView&) = delete;
    StatusTrayView& operator=(const StatusTrayView&) = delete;

    // Shows the icon. Returns false when no tray host is running.
    bool show();

    QSystemTrayIcon& trayIcon() { return tray_; }
    QMenu& menu() { return menu_; }
    MenuWidgets::Form form() const { return form_; }
    double iconAlpha() const { return alpha_; }

    // MenuBarView
    void setStatusIconAlpha(double alpha) override;
    void menuDidRebuild(const MenuModel& menu) override;
    void popUpMenu() override;
    void showImportFailure(const std::string& reason) override;
    void showGrantAccess(const std::string& command) override;

  private:
    void handleActivation(QSystemTrayIcon::ActivationReason reason);

    MenuBarController& controller_;
    LocalizationManager& localization_;
    Dispatcher& dispatcher_;
    MenuWidgets::Form form_;
    const StatusIconArtwork& artwork_;
    QSystemTrayIcon tray_;
    QMenu menu_;
    double alpha_ = -1;
    QPointer<GrantAccessDialog> grantAccessDialog_;
};

}  // namespace clatterly
