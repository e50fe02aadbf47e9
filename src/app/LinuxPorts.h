#pragma once

#include "app/AppPorts.h"

#include <optional>
#include <string>

namespace clatterly {

// The real back ends: PulseAudio, X11 or evdev input, and the session and system buses.
// `inputBackend` is "x11" or "evdev"; without one, X11 is used when an X display is set and
// the session is not Wayland (where X clients do not see all input), evdev otherwise.
// Main thread, after the Qt application object exists.
AppPorts makeLinuxPorts(const std::optional<std::string>& inputBackend);

}  // namespace clatterly
