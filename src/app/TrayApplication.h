#pragma once

#include "platform/linux/xdg/XdgTerminalLauncher.h"
#include "ui/UnavailableFeatures.h"
#include "ui/qt/MenuWidgets.h"
#include "ui/qt/QtUpdateAlertPresenter.h"
#include "ui/qt/StatusIconArtwork.h"

#include <memory>

namespace clatterly {

class AppContext;
class AppUpdater;
class MenuBarController;
class StatusTrayView;

// The desktop face of Clatterly: the menu controller over the application's managers and
// the tray icon that shows it. Lives as long as the application delegate that talks to
// the controller. Main thread only.
class TrayApplication {
  public:
    // "Settings..." opens `settingsWindow`; without one the menu says it is not available.
    TrayApplication(AppContext& context, MenuWidgets::Form form,
                    SettingsWindowPresenting* settingsWindow = nullptr);
    ~TrayApplication();

    TrayApplication(const TrayApplication&) = delete;
    TrayApplication& operator=(const TrayApplication&) = delete;

    // The drawn menu where the program can place its own popup; the plain, exported menu
    // on Wayland, where only the tray host can.
    static MenuWidgets::Form formForThisSession();

    // Shows the icon; without a tray host, says so on standard error and returns false.
    // The icon docks by itself once a tray host starts.
    bool show();

    MenuBarController& menuBarController() { return *controller_; }
    StatusTrayView& view() { return *view_; }

  private:
    UnavailableSettingsWindow noSettingsWindow_;
    QtUpdateAlertPresenter updateAlerts_;
    XdgTerminalLauncher terminal_;
    std::unique_ptr<AppUpdater> updates_;
    StatusIconArtwork artwork_;
    std::unique_ptr<MenuBarController> controller_;
    std::unique_ptr<StatusTrayView> view_;
};

}  // namespace clatterly
