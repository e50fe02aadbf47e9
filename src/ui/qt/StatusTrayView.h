#pragma once

#include "ui/MenuBarView.h"
#include "ui/qt/MenuWidgets.h"
#include "ui/qt/StatusIconArtwork.h"

#include <QDBusConnection>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

namespace clatterly {

class Dispatcher;
class GrantAccessDialog;
class LocalizationManager;
class MenuBarController;
class StatusNotifierTray;

// The status icon in the desktop's tray and the menu that opens from it.
//
// Where a StatusNotifierItem host runs (an org.kde.StatusNotifierWatcher on the session
// bus: KDE Plasma, GNOME with the AppIndicator extension, waybar), the icon is such an
// item, and it moves there whenever such a host starts later. Elsewhere on X11 it is an
// icon in the X system tray, which docks by itself when a tray starts. On Wayland the
// program cannot place a popup of its own, so the host shows the plain menu (exported over
// D-Bus) on a primary click, and a middle click flips the master switch. On X11 a primary
// click opens the drawn menu where the host says the icon is (or at the icon), and a
// secondary click flips the master switch. Main thread only.
class StatusTrayView final : public MenuBarView {
  public:
    StatusTrayView(MenuBarController& controller, LocalizationManager& localization,
                   Dispatcher& dispatcher, MenuWidgets::Form form, const StatusIconArtwork& artwork,
                   QDBusConnection bus = QDBusConnection::sessionBus());
    ~StatusTrayView() override;

    StatusTrayView(const StatusTrayView&) = delete;
    StatusTrayView& operator=(const StatusTrayView&) = delete;

    // Shows the icon. Returns false when no tray host is running now.
    bool show();
    // Whether a tray host shows the icon (or will, once it has taken it).
    bool hasHost() const;
    // Told when a StatusNotifierItem host starts or goes away. (An X tray that starts later
    // docks the icon by itself, unannounced.)
    void setHostObserver(std::function<void(bool hasHost)> observer);

    // The X tray icon; null while the icon is a StatusNotifierItem or on Wayland.
    QSystemTrayIcon* xTrayIcon() { return xTray_.get(); }
    StatusNotifierTray* statusNotifier() { return statusNotifier_.get(); }
    // The drawn menu (empty in the plain form).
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
    void updateHosts();
    void handleXTrayActivation(QSystemTrayIcon::ActivationReason reason);
    void handleItemActivation(int x, int y);
    QPoint anchorWithoutPosition() const;

    MenuBarController& controller_;
    LocalizationManager& localization_;
    Dispatcher& dispatcher_;
    MenuWidgets::Form form_;
    const StatusIconArtwork& artwork_;
    std::unique_ptr<StatusNotifierTray> statusNotifier_;
    std::unique_ptr<QSystemTrayIcon> xTray_;
    QMenu menu_;
    double alpha_ = -1;
    bool shown_ = false;
    bool hadHost_ = false;
    std::function<void(bool)> hostObserver_;
    // Where the next drawn menu opens, in the screen's logical coordinates.
    std::optional<QPoint> menuAnchor_;
    QPointer<GrantAccessDialog> grantAccessDialog_;
};

}  // namespace clatterly
