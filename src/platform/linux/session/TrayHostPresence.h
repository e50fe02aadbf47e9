#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <optional>
#include <string>

class QDBusConnection;

namespace clatterly {

// Whether a tray host is there to show Clatterly's icon: a StatusNotifierItem watcher on
// the session bus (KDE Plasma, waybar, GNOME with the AppIndicator extension), or an X11
// system tray that owns the selection "_NET_SYSTEM_TRAY_S<screen>" (XFCE, MATE, trayer...).
// A plain question asked once; whoever wants to follow a host that comes later watches for
// it separately.
struct TrayHostPresence {
    bool statusNotifierWatcher = false;
    bool x11SystemTray = false;

    bool any() const { return statusNotifierWatcher || x11SystemTray; }

    // Asks `bus` (when connected) whether "org.kde.StatusNotifierWatcher" has an owner, and
    // the X server behind `x11` (when given) whether the tray selection of `screen` has one.
    static TrayHostPresence query(const QDBusConnection& bus, xcb_connection_t* x11, int screen);

    // The same for this session: the session bus and the X server $DISPLAY names.
    static TrayHostPresence forThisSession();
};

// Reads an environment variable; std::getenv by default.
using SessionEnvironment = std::function<std::optional<std::string>(const char* name)>;

// A GNOME Shell session ($XDG_CURRENT_DESKTOP lists "GNOME", as in "ubuntu:GNOME"), whose
// top bar shows tray icons only with the AppIndicator extension.
bool isGnomeSession(const SessionEnvironment& environment = {});

}  // namespace clatterly
