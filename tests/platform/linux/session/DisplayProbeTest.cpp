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
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 4) != 0) {
        return {};
    }
    return fd;
}

TEST(DisplayProbe, TellsWhetherATrayCanBeShown) {
    test::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    test::TempHome home;
    const std::string runtime = (home.root() / "run").string();
    const UniqueFd compositor = listeningSocket(runtime + "/wayland-7");
    ASSERT_TRUE(compositor);

    using Environment = std::map<std::string, std::string>;
    const std::pair<Environment, std::optional<std::string>> cases[] = {
        {{}, "no desktop session (DISPLAY and WAYLAND_DISPLAY are unset)"},
        {{{"DISPLAY", xvfb.display()}}, std::nullopt},
        {{{"DISPLAY", ":97"}}, "cannot open the display ':97'"},
        // Qt is told to draw nowhere: nothing to open.
        {{{"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt},
        {{{"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", runtime}}, std::nullopt},
        {{{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime}},
         "cannot open the Wayland display 'wayland-9'"},
        // A stale Wayland display with a working X server (XWayland) still has a tray.
        {{{"WAYLAND_DISPLAY", "wayland-9"},
          {"XDG_RUNTIME_DIR", runtime},
          {"DISPLAY", xvfb.display()}},
         std::nullopt},
        {{{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime}, {"DISPLAY", ":97"}},
         "cannot open the display ':97' nor the Wayland display 'wayland-9'"},
    };
    for (const auto& [environment, problem] : cases) {
        const auto answer = displayProblem([&](const char* name) -> std::optional<std::string> {
            const auto found = environment.find(name);
            return found == environment.end() ? std::nullopt : std::optional(found->second);
        });
        EXPECT_EQ(answer, problem) << (environment.empty() ? "" : environment.begin()->second);
    }
}

}  // namespace
}  // namespace clatterly
