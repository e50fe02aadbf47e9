/*
 * Checks which terminal program is chosen and how a command is handed to it. Both lookups, of
 * variables and of programs on the path, are passed in as callbacks, so the result does not depend
 * on what is installed.
 */
#include "platform/linux/xdg/XdgTerminalLauncher.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace clatterly {
namespace {

using Strings = std::vector<std::string>;

TEST(XdgTerminalLauncherTest, FindsTheUsersTerminalThenTheSystemsThenAKnownOne) {
    struct Case {
        const char* terminalVariable;
        std::set<std::string> onPath;
        std::optional<std::string> expected;
    };
    // A terminal named by the variable counts only if it is on the path, and an empty variable
    // counts as unset.
    const Case cases[] = {
        {"foot", {"foot", "x-terminal-emulator"}, "foot"},
        {"missing-term", {"x-terminal-emulator", "xterm"}, "x-terminal-emulator"},
        {"", {"konsole", "xterm"}, "konsole"},
        {nullptr, {"xterm"}, "xterm"},
        {nullptr, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = XdgTerminalLauncher::findTerminal(
            [&](const char* name) {
                return std::string(name) == "TERMINAL" ? c.terminalVariable : nullptr;
            },
            [&](const std::string& program) { return c.onPath.count(program) > 0; });
        EXPECT_EQ(found, c.expected) << (c.terminalVariable ? c.terminalVariable : "(unset)");
    }
}

TEST(XdgTerminalLauncherTest, TheCommandReachesTheShellAsOneArgument) {
    const std::string command = "sudo apt update && sudo apt install --only-upgrade clatterly";
    const std::string script =
        command + "; echo; printf 'Press Enter to close this window. '; read -r _";
    // Terminals differ in what comes before the command: "-e", "--", "-x" or nothing, with "-e"
    // for an unknown one. A full path is recognised by its program name. The script stays one
    // argument, so its "&&" is left for sh, and the final read keeps the window open.
    const std::map<std::string, Strings> expected = {
        {"x-terminal-emulator", {"x-terminal-emulator", "-e", "sh", "-c", script}},
        {"/usr/bin/gnome-terminal", {"/usr/bin/gnome-terminal", "--", "sh", "-c", script}},
        {"xfce4-terminal", {"xfce4-terminal", "-x", "sh", "-c", script}},
        {"kitty", {"kitty", "sh", "-c", script}},
        {"some-other-term", {"some-other-term", "-e", "sh", "-c", script}},
    };
    for (const auto& [terminal, arguments] : expected) {
        EXPECT_EQ(XdgTerminalLauncher::terminalArguments(terminal, command), arguments) << terminal;
    }
}

}  // namespace
}  // namespace clatterly
