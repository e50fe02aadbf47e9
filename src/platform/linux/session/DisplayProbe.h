#pragma once

#include <functional>
#include <optional>
#include <string>

namespace clatterly {

// Reads an environment variable; std::getenv by default.
using DisplayEnvironment = std::function<std::optional<std::string>(const char* name)>;

// Which of Qt's display platforms can be used in this session, found before Qt starts
// (Qt ends the process when none of the platforms it is told to try opens).
struct DisplayChoice {
    // What Qt should try, in order ("wayland;xcb", "wayland" or "xcb"), for QT_QPA_PLATFORM;
    // empty when the user's own QT_QPA_PLATFORM stands.
    std::string platforms;
    // Why no display can be used, in words for the user; nothing when one can.
    std::optional<std::string> problem;
};

// Probes the Wayland compositor and the X server named by the environment: Wayland first
// (where Qt's Wayland plugin is installed), then X11, so that a Wayland session whose
// compositor also runs Xwayland gets native Wayland windows. Without either variable there
// is no desktop session at all. A QT_QPA_PLATFORM of the user's is respected: its xcb and
// wayland entries are probed, any other platform (offscreen, vnc, ...) needs neither.
// `hasWaylandPlugin` tells whether Qt's Wayland platform plugin is installed; by default
// Qt's plugin folders are searched.
DisplayChoice chooseDisplay(const DisplayEnvironment& environment = {},
                            const std::function<bool()>& hasWaylandPlugin = {});

// Whether Qt's Wayland platform plugin is in one of Qt's plugin folders.
bool qtWaylandPluginInstalled();

}  // namespace clatterly
