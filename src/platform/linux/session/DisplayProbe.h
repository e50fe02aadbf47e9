#pragma once

#include <functional>
#include <optional>
#include <string>

namespace clatterly {

// Reads an environment variable; std::getenv by default.
using DisplayEnvironment = std::function<std::optional<std::string>(const char* name)>;

// Whether a tray can be shown: the Wayland compositor or the X server named by the
// environment accepts a connection. Returns why not, in words for the user, or nothing
// when one of them answers. Without either variable there is no desktop session at all. A
// platform forced through QT_QPA_PLATFORM other than xcb or
// wayland (offscreen, vnc, ...) needs neither and is not probed.
std::optional<std::string> displayProblem(const DisplayEnvironment& environment = {});

}  // namespace clatterly
