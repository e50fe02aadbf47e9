/*
 * Asks the session bus and the X server whether anything is there to show a tray icon, and reads
 * from the environment whether the desktop is GNOME. forThisSession() opens the X connection,
 * hands it with the session bus to query(), and closes it again. A host that cannot be asked
 * counts as absent, so a failure does not stop the other check.
 */
#include "platform/linux/session/TrayHostPresence.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <cstdlib>
#include <memory>
#include <sstream>

namespace clatterly {

namespace {

// Each X screen has its own selection: screen 0 uses "_NET_SYSTEM_TRAY_S0". Replies from xcb are
// allocated with malloc, hence std::free as the deleter.
bool x11TrayOwned(xcb_connection_t* connection, int screen) {
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
            nullptr),
        &std::free);
    // Only-if-exists: no atom means no tray ever claimed the selection.
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return false;
    }
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                      nullptr),
        &std::free);
    return owner && owner->owner != XCB_NONE;
}

}  // namespace

TrayHostPresence TrayHostPresence::query(const QDBusConnection& bus, xcb_connection_t* x11,
                                         int screen) {
    TrayHostPresence presence;
    if (bus.isConnected() && bus.interface() != nullptr) {
        const auto registered =
            bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
        // An invalid reply means that the bus call failed.
        presence.statusNotifierWatcher = registered.isValid() && registered.value();
    }
    // xcb_connect returns a connection object even when it fails, so a non-null pointer alone
    // proves nothing.
    if (x11 != nullptr && xcb_connection_has_error(x11) == 0) {
        presence.x11SystemTray = x11TrayOwned(x11, screen);
    }
    return presence;
}

TrayHostPresence TrayHostPresence::forThisSession() {
    int screen = 0;
    xcb_connection_t* x11 = nullptr;
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && display[0] != '\0') {
        // Also stores the screen the display name asks for: ":0.1" sets it to 1.
        x11 = xcb_connect(display, &screen);
    }
    const TrayHostPresence presence = query(QDBusConnection::sessionBus(), x11, screen);
    // A connection that failed has to be released this way too.
    if (x11 != nullptr) {
        xcb_disconnect(x11);
    }
    return presence;
}

bool isGnomeSession(const SessionEnvironment& given) {
    const auto desktops = given ? given("XDG_CURRENT_DESKTOP") : [] {
        const char* value = std::getenv("XDG_CURRENT_DESKTOP");
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }();
    if (!desktops) {
        return false;
    }
    std::istringstream list(*desktops);
    for (std::string desktop; std::getline(list, desktop, ':');) {
        // Whole entries are compared, so "ubuntu:GNOME" matches while "GNOME-Classic" alone does
        // not.
        if (desktop == "GNOME") {
            return true;
        }
    }
    return false;
}

}  // namespace clatterly
