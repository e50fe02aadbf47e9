/*
 * Checks how the Linux input backend is picked from the session's environment variables and how a
 * command line option can force it. The option parser edits the argument list in place and returns
 * a forced backend or an error text, and a forced backend wins over whatever the environment says.
 */
#include "platform/linux/InputBackendChoice.h"

#include <gtest/gtest.h>

#include <map>

namespace clatterly {
namespace {

TEST(InputBackendChoice, FollowsTheSessionUnlessForced) {
    struct Row {
        std::map<std::string, std::string> env;
        std::optional<InputBackend> forced;
        InputBackend expected;
    };
    // X11 takes a non-empty DISPLAY and no sign of Wayland; other sessions get Evdev. A DISPLAY of
    // ":0" together with WAYLAND_DISPLAY therefore gives Evdev.
    const Row rows[] = {
        {{{"DISPLAY", ":0"}}, std::nullopt, InputBackend::X11},
        {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, std::nullopt, InputBackend::X11},
        {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, std::nullopt, InputBackend::Evdev},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt, InputBackend::Evdev},
        {{}, std::nullopt, InputBackend::Evdev},
        {{{"DISPLAY", ""}}, std::nullopt, InputBackend::Evdev},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, InputBackend::X11, InputBackend::X11},
        {{{"DISPLAY", ":0"}}, InputBackend::Evdev, InputBackend::Evdev},
    };
    for (const auto& row : rows) {
        // Looks in the row's map, so the variables of the machine running the test play no part.
        // An unset name gives nullopt, a set but empty one an empty string.
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = row.env.find(name);
            return it == row.env.end() ? std::nullopt : std::optional(it->second);
        };
        EXPECT_EQ(chooseInputBackend(row.forced, env), row.expected);
    }
}

TEST(InputBackendChoice, OptionIsTakenOutOfTheArguments) {
    std::vector<std::string> args = {"clatterly", "a.clatterly", "--input", "evdev", "b.clatterly"};
    auto selection = takeInputBackendOption(args);
    EXPECT_EQ(selection.forced, InputBackend::Evdev);
    EXPECT_TRUE(selection.error.empty());
    EXPECT_EQ(args, (std::vector<std::string>{"clatterly", "a.clatterly", "b.clatterly"}));

    args = {"clatterly", "--input=x11"};
    EXPECT_EQ(takeInputBackendOption(args).forced, InputBackend::X11);
    EXPECT_EQ(args, std::vector<std::string>{"clatterly"});

    // A rejected value is removed together with its option and cannot be mistaken for a file
    // argument.
    args = {"clatterly", "--input", "wayland"};
    selection = takeInputBackendOption(args);
    EXPECT_FALSE(selection.forced);
    EXPECT_EQ(selection.error, "--input takes x11 or evdev, not \"wayland\"");
    EXPECT_EQ(args, std::vector<std::string>{"clatterly"});

    args = {"clatterly", "--input"};
    EXPECT_FALSE(takeInputBackendOption(args).error.empty());
}

}  // namespace
}  // namespace clatterly
