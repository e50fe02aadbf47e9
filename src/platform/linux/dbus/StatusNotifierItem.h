#pragma once

#include "platform/linux/dbus/StatusItemTypes.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QDBusServiceWatcher;

namespace clatterly {

class StatusNotifierItemAdaptor;

// A tray icon as an org.kde.StatusNotifierItem on the session bus, the tray protocol of
// KDE Plasma, GNOME's AppIndicator extension, waybar and most Wayland panels. The item
// takes a bus name of its own (org.kde.StatusNotifierItem-<pid>-<n>) with the object at
// /StatusNotifierItem, and registers with org.kde.StatusNotifierWatcher whenever one
// appears on the bus: at start, when a panel starts later, and again after it restarts.
// Main thread only; the click handlers run after the host's call has been answered.
class StatusNotifierItem {
  public:
    static constexpr const char* objectPath = "/StatusNotifierItem";
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
    // Says that the item has no exported menu (ContextMenu then reaches the item).
    static constexpr const char* noMenuPath = "/NO_DBUSMENU";

    // What the host shows; changes are announced with the interface's New... signals.
    struct Look {
        QString iconName;
        // Where the host looks for iconName before its icon theme; may be empty.
        QString iconThemePath;
        // The drawn icon, for hosts that do not find iconName.
        DbusIconPixmaps iconPixmaps;
        QString title;
        QString toolTipTitle;
        QString toolTipText;
    };

    StatusNotifierItem(QDBusConnection connection, QString id, Look look);
    ~StatusNotifierItem();

    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Puts the item on the bus and registers it with a watcher now and whenever one
    // appears. False when there is no bus to put it on.
    bool start();
    bool isOnBus() const { return onBus_; }
    // Whether a watcher (a tray host's) runs on the bus now.
    bool watcherPresent() const { return watcherPresent_; }
    // Whether the watcher that runs took the item.
    bool isRegistered() const { return registered_; }
    const QString& serviceName() const { return serviceName_; }

    void setLook(Look look);
    const Look& look() const { return look_; }
    // The object path of the menu the host shows itself (noMenuPath for none), and whether
    // the item is only that menu: then a host opens it on a primary click too.
    void setMenu(const QString& path, bool itemIsMenu);

    // The host's clicks, with the screen position it gives (0, 0 when it gives none):
    // primary (Activate), middle (SecondaryActivate), and the context click (ContextMenu),
    // which hosts send only to items without a menu.
    std::function<void(int x, int y)> onActivate;
    std::function<void(int x, int y)> onSecondaryActivate;
    std::function<void(int x, int y)> onContextMenu;
    // A watcher appeared or went away, or took the item.
    std::function<void()> onHostChange;

  private:
    friend class StatusNotifierItemAdaptor;

    void watcherOwnerChanged(const QString& newOwner);
    void registerWithWatcher();
    // Asks the watcher, a while after it took the item, whether it still lists it: a host
    // that was just starting (GNOME's extension looks for items on the bus itself while
    // ours is registering) may drop it again, and the item registers anew.
    void confirmRegistration(int check);

    QDBusConnection connection_;
    QString id_;
    Look look_;
    QString menuPath_ = noMenuPath;
    bool itemIsMenu_ = false;
    QString serviceName_;
    std::unique_ptr<StatusNotifierItemAdaptor> adaptor_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
    // Owns the pending registration calls; their answers die with the item.
    QObject context_;
    // The unique name of the watcher that runs; empty while none does.
    QString watcherOwner_;
    bool onBus_ = false;
    bool watcherPresent_ = false;
    bool registered_ = false;
    bool saidRefusal_ = false;
    // Registrations with the present watcher; bounded, so a host that keeps dropping the
    // item is not asked for ever.
    int registrations_ = 0;
};

}  // namespace clatterly
