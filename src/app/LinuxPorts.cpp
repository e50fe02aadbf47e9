/*
 * Builds the set of Linux back ends the application runs on and returns it by value, each one
 * owned by the returned ports. Only the input source depends on the caller or the environment.
 */
#include "app/LinuxPorts.h"

#include "platform/linux/dbus/DbusUserNotifier.h"
#include "platform/linux/dbus/LogindSleepWakeSource.h"
#include "platform/linux/dbus/MprisMediaPlayers.h"
#include "platform/linux/evdev/EvdevInputSource.h"
#include "platform/linux/pulse/PulseAudioSystem.h"
#include "platform/linux/x11/X11InputSource.h"
#include "platform/linux/xdg/XdgLoginItem.h"
#include "platform/linux/xdg/XdgWorkspace.h"

#include <QDBusConnection>

#include <cstdlib>

namespace clatterly {

namespace {

// A variable that is set but empty counts as not set.
bool isSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

std::unique_ptr<InputSource> makeInputSource(const std::optional<std::string>& backend) {
    // An explicit back end wins over the environment, and any name but "x11" means evdev. With
    // none given, DISPLAY=":0" alone selects X11; with WAYLAND_DISPLAY="wayland-0" beside it,
    // evdev.
    const bool useX11 = backend ? *backend == "x11" : isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY");
    if (useX11) {
        return std::make_unique<X11InputSource>();
    }
    return std::make_unique<EvdevInputSource>();
}

}  // namespace

AppPorts makeLinuxPorts(const std::optional<std::string>& inputBackend) {
    const QDBusConnection sessionBus = QDBusConnection::sessionBus();
    AppPorts ports;
    ports.audioSystem = std::make_unique<pulse::PulseAudioSystem>();
    ports.inputSource = makeInputSource(inputBackend);
    ports.userNotifier = std::make_unique<DbusUserNotifier>(sessionBus);
    ports.mediaPlayers = std::make_unique<MprisMediaPlayers>(sessionBus);
    // logind is reached on the system bus, unlike the session services around it.
    ports.sleepWakeSource = std::make_unique<LogindSleepWakeSource>(QDBusConnection::systemBus());
    ports.workspace = std::make_unique<XdgWorkspace>(sessionBus);
    ports.loginItem = std::make_unique<XdgLoginItem>();
    return ports;
}

}  // namespace clatterly
