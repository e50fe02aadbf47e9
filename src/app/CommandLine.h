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
    std::optional<std::string> inputBackend;  // "x11" or "evdev"
    std::vector<std::string> archives;        // soundpack archives to import
    std::string error;                        // set when the arguments are not understood
};

CommandLineOptions parseCommandLine(const std::vector<std::string>& arguments);

// The text of --help.
std::string usageText(const std::string& programName);

}  // namespace clatterly
