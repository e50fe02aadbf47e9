/*
 * Checks which Qt platforms chooseDisplay picks for an environment, and the problem it reports
 * when no display can be opened. An Xvfb server and a listening Unix socket are the displays that
 * work; ":97" and "wayland-9" are the ones that do not. The variables and the presence of the
 * plugin go in through callbacks, so one table covers sessions unlike that of the machine running
 * the test.
 */
#include "platform/linux/session/DisplayProbe.h"

#include "base/UniqueFd.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <map>

namespace clatterly {
namespace {

// A Unix socket that accepts connections, standing in for a Wayland compositor.
UniqueFd listeningSocket(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds. The structure was zeroed above, so the
    // path stays terminated, and a longer one would be cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket file, so its directory must exist already. Nobody calls accept: a
    // client's connect succeeds once it is queued. On failure the caller gets an empty descriptor,
    // which its ASSERT_TRUE catches.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 4) != 0) {
        return {};
    }
    return fd;
}

TEST(DisplayProbe, ChoosesWaylandThenX11AndSaysWhyNeitherOpens) {
    test::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    test::TempHome home;
    const std::string runtime = (home.root() / "run").string();
    // Kept until the end of the test, because a socket file whose listener is closed refuses
    // connections and "wayland-7" would look stale.
    const UniqueFd compositor = listeningSocket(runtime + "/wayland-7");
    ASSERT_TRUE(compositor);

    using Environment = std::map<std::string, std::string>;
    const Environment wayland{{"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", runtime}};
    const Environment staleWayland{{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime}};
    // Works on a copy, so the base environment stays as it was. insert keeps existing keys, so the
    // second map can add variables but not replace them.
    const auto with = [](Environment environment, const Environment& more) {
        environment.insert(more.begin(), more.end());
        return environment;
    };
    struct Case {
        Environment environment;
        bool pluginInstalled;
        std::string platforms;
        std::optional<std::string> problem;
    };
    // Empty platforms have two meanings. With a problem, nothing can be opened; without one, Qt's
    // own setting is left alone. In the last case the Wayland display is stale, but the user's
    // "wayland;xcb" still has X11 to fall back on, so there is no problem to report.
    const Case cases[] = {
        {{}, true, "", "no desktop session (DISPLAY and WAYLAND_DISPLAY are unset)"},
        {{{"DISPLAY", xvfb.display()}}, true, "xcb", std::nullopt},
        {{{"DISPLAY", ":97"}}, true, "", "cannot open the display ':97'"},
        // Qt is told to draw nowhere: nothing to open.
        {{{"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", "offscreen"}}, true, "", std::nullopt},
        {wayland, true, "wayland", std::nullopt},
        // A Wayland session with Xwayland: Wayland first, X11 if that fails after all.
        {with(wayland, {{"DISPLAY", xvfb.display()}}), true, "wayland;xcb", std::nullopt},
        {wayland, false, "",
         "the Wayland display 'wayland-7' needs Qt's Wayland platform plugin, which is not "
         "installed (Debian: qt6-wayland)"},
        {with(wayland, {{"DISPLAY", xvfb.display()}}), false, "xcb", std::nullopt},
        {staleWayland, true, "", "cannot open the Wayland display 'wayland-9'"},
        {with(staleWayland, {{"DISPLAY", xvfb.display()}}), true, "xcb", std::nullopt},
        {with(staleWayland, {{"DISPLAY", ":97"}}), true, "",
         "cannot open the display ':97' nor the Wayland display 'wayland-9'"},
        // The user's own choice stands, and is what is probed.
        {with(wayland, {{"QT_QPA_PLATFORM", "xcb"}}), true, "",
         "cannot open an X display (DISPLAY is unset)"},
        {with(staleWayland, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", xvfb.display()}}),
         true, "", std::nullopt},
    };
    for (const Case& test : cases) {
        const DisplayChoice choice = chooseDisplay(
            [&](const char* name) -> std::optional<std::string> {
                // A variable missing from the map reads as unset, not as empty.
                const auto found = test.environment.find(name);
                return found == test.environment.end() ? std::nullopt
                                                       : std::optional(found->second);
            },
            [&] { return test.pluginInstalled; });
        std::string context;
        for (const auto& [name, value] : test.environment) {
            context += name + "=" + value + " ";
        }
        EXPECT_EQ(choice.problem, test.problem) << context;
        EXPECT_EQ(choice.platforms, test.platforms) << context;
    }
    // This machine has the plugin, as the package makes sure.
    EXPECT_TRUE(qtWaylandPluginInstalled());
}

}  // namespace
}  // namespace clatterly
