#pragma once

#include <optional>
#include <string>
#include <vector>

namespace clatterly {

struct CommandLineOptions {
    bool help = false;
    bool version = false;
    bool verbose = false;
    bool headless = false;
    // Started by the session at login: no window opens, not even without a tray host.
    bool autostart = false;
    std::optional<std::string> inputBackend;  // "x11" or "evdev"
    std::vector<std::string> archives;        // soundpack archives to import
    // --render PACK TEXT OUT: render TEXT typed with PACK into the WAV file OUT and exit.
    std::optional<std::vector<std::string>> render;
    std::string error;  // set when the arguments are not understood
};

CommandLineOptions parseCommandLine(const std::vector<std::string>& arguments);

// The text of --help.
std::string usageText(const std::string& programName);

}  // namespace clatterly
