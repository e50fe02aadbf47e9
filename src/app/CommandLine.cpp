/*
 * Turns the argument list into a CommandLineOptions in one pass from left to right and builds the
 * help text. Parsing stops at the first mistake and returns what was set so far, so a caller has
 * to look at `error` before using the other fields. Nothing ties the two functions together: a new
 * option has to be added to both.
 */
#include "app/CommandLine.h"

namespace clatterly {

CommandLineOptions parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLineOptions options;
    bool onlyFiles = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" count as files, and after "--" so does everything else,
        // even "-v". Whether the file exists is not checked here.
        if (onlyFiles || argument.empty() || argument[0] != '-' || argument == "-") {
            options.archives.push_back(argument);
        } else if (argument == "--") {
            onlyFiles = true;
        } else if (argument == "-h" || argument == "--help") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "-v" || argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--autostart") {
            options.autostart = true;
        } else if (argument == "--render") {
            // Three values must follow: with "--render" at index 0, four arguments pass (3 >= 4 is
            // false) and three fail.
            if (i + 3 >= arguments.size()) {
                options.error = "option '--render' needs a pack, a text and an output file";
                return options;
            }
            options.render =
                std::vector<std::string>(arguments.begin() + i + 1, arguments.begin() + i + 4);
            // Skips the three values, which are taken as they are, so a TEXT of "--help" is typed
            // and not obeyed.
            i += 3;
        } else if (argument == "--input" || argument.rfind("--input=", 0) == 0) {
            std::string value;
            if (argument == "--input") {
                if (i + 1 >= arguments.size()) {
                    options.error = "option '--input' needs a value: x11 or evdev";
                    return options;
                }
                value = arguments[++i];
            } else {
                // 8 is the length of "--input="; with nothing after it the value is empty and is
                // refused below.
                value = argument.substr(8);
            }
            if (value != "x11" && value != "evdev") {
                options.error = "unknown input back end '" + value + "' (use x11 or evdev)";
                return options;
            }
            // A repeated option overwrites the earlier value, so the last one wins.
            options.inputBackend = value;
        } else {
            options.error = "unknown option '" + argument + "'";
            return options;
        }
    }
    return options;
}

std::string usageText(const std::string& programName) {
    return "Usage: " + programName +
           " [options] [archive.clatterly | mechvibes-pack ...]\n"
           "       " +
           programName +
           " --render PACK TEXT OUT.wav\n"
           "Mechanical keyboard sounds for every key press and click of your desktop.\n"
           "\n"
           "Options:\n"
           "  -h, --help           show this help and exit\n"
           "      --version        show the version and exit\n"
           "  -v, --verbose        also log debug lines to standard error\n"
           "      --headless       run without a tray icon (control it with clatterlyctl)\n"
           "      --autostart      started at login: open no window, even without a tray\n"
           "      --input BACKEND  read keys with 'x11' (XInput2) or 'evdev' (/dev/input)\n"
           "      --render PACK TEXT OUT.wav\n"
           "                       type TEXT with PACK offline and write what it sounds like\n"
           "\n"
           "Soundpack archives (.clatterly) and Mechvibes packs (a folder or .zip) named on the\n"
           "command line are imported and selected; Mechvibes packs are converted first.\n";
}

}  // namespace clatterly
