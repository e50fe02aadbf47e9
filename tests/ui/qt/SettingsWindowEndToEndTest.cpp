// The real program on a private X server with a tray host (trayer), its own PulseAudio
// server and session bus: "Settings..." in the tray menu opens the settings window, and
// opening it again shows the same window instead of a second one.
#include "support/DbusSession.h"
#include "support/PulseServer.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"
#include "support/WidgetApplication.h"
#include "support/WindowIds.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <sstream>

namespace clatterly::test {
namespace {

// Asks a window to close the way a window manager does when its close button is pressed.
void askToClose(const std::string& display, const std::string& windowId) {
    Display* connection = XOpenDisplay(display.c_str());
    ASSERT_NE(connection, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(windowId);
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection, event.xclient.window, False, NoEventMask, &event);
    XFlush(connection);
    XCloseDisplay(connection);
}

// Whether a tray host owns the system-tray selection of the first screen yet; its panel
// window shows before it does.
bool trayHostIsReady(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) {
        return false;
    }
    const bool owned = XGetSelectionOwner(connection, XInternAtom(connection, "_NET_SYSTEM_TRAY_S0",
                                                                  False)) != None;
    XCloseDisplay(connection);
    return owned;
}

class SettingsWorld {
  public:
    SettingsWorld() { ensureWidgetApplication(); }
    ~SettingsWorld() {
        program.reset();
        trayer.reset();
    }

    std::string xdotool(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runCommand(argv, {{"DISPLAY", xvfb.display()}}).output;
    }

    std::vector<std::string> visibleWindows(const std::string& by, const std::string& pattern) {
        return windowIdsIn(xdotool({"search", "--onlyvisible", by, pattern}));
    }

    // Geometry of a window as "X Y WIDTH HEIGHT" numbers.
    std::map<std::string, int> geometry(const std::string& id) {
        std::istringstream shell(xdotool({"getwindowgeometry", "--shell", id}));
        std::map<std::string, int> values;
        for (std::string line; std::getline(shell, line);) {
            const auto equals = line.find('=');
            const std::string key = line.substr(0, equals);
            const std::string number = equals == std::string::npos ? "" : line.substr(equals + 1);
            // Only "KEY=number" lines; an X error about a vanished window is mixed in.
            if (!number.empty() && key != "WINDOW" && key != "SCREEN" &&
                number.find_first_not_of("-0123456789") == std::string::npos) {
                values[key] = std::stoi(number);
            }
        }
        return values;
    }

    // Opens the tray menu with a left click on the icon and chooses "Settings...", the
    // entry just above Quit, with the keyboard.
    void chooseSettingsFromTheMenu() {
        std::string icon;
        ASSERT_TRUE(waitFor([&] {
            for (const auto& id : visibleWindows("--class", "clatterly")) {
                auto g = geometry(id);
                // Docked in the panel at the top, not where it was made.
                if (g["WIDTH"] > 4 && g["WIDTH"] <= 48 && g["HEIGHT"] <= 48 && g["Y"] <= 24) {
                    icon = id;
                    return true;
                }
            }
            return false;
        })) << program->errors();
        auto g = geometry(icon);
        xdotool({"mousemove", std::to_string(g["X"] + g["WIDTH"] / 2),
                 std::to_string(g["Y"] + g["HEIGHT"] / 2), "click", "1"});
        ASSERT_TRUE(waitFor([&] {
            for (const auto& id : visibleWindows("--class", "clatterly")) {
                if (geometry(id)["HEIGHT"] > 150) {
                    return true;
                }
            }
            return false;
        }));
        waitFor([] { return false; }, 0.3);
        xdotool({"key", "Up", "Up", "Return"});
    }

    TempHome home;
    PulseServer pulse{{{"A", "Speakers"}}};
    XvfbServer xvfb;
    DbusSession session;
    std::unique_ptr<Subprocess> trayer;
    std::unique_ptr<Subprocess> program;
};

TEST(SettingsWindowEndToEnd, SettingsInTheTrayMenuOpensOneWindow) {
    SettingsWorld world;
    // On the X server whatever platform the tests use; no catalogue request may leave the
    // machine.
    const std::map<std::string, std::string> environment{
        {"DISPLAY", world.xvfb.display()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"CLATTERLY_SITE_URL", "http://127.0.0.1:1"}};
    world.trayer = std::make_unique<Subprocess>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "request", "--height", "24", "--SetDockType", "true"},
        environment);
    ASSERT_TRUE(waitFor([&] { return trayHostIsReady(world.xvfb.display()); }));
    world.program = std::make_unique<Subprocess>(
        std::vector<std::string>{CLATTERLY_BINARY, "--input", "x11"}, environment);
    ASSERT_TRUE(waitFor([&] {
        return world.program->output().find("[PIPE] Listener started") != std::string::npos;
    })) << world.program->errors();

    world.chooseSettingsFromTheMenu();
    // Looked up anew until it has its final size: on a busy machine the window can be seen
    // before it is laid out, or under an id that is replaced as it is shown.
    std::vector<std::string> windows;
    std::map<std::string, int> size;
    ASSERT_TRUE(waitFor([&] {
        windows = world.visibleWindows("--name", "^Settings$");
        if (windows.empty()) {
            return false;
        }
        size = world.geometry(windows.front());
        return size["WIDTH"] >= 500 && size["HEIGHT"] >= 300;
    })) << "windows: "
        << windows.size() << ", size " << size["WIDTH"] << "x" << size["HEIGHT"] << "\n"
        << world.program->errors();

    // Closed, it only hides; chosen again, the same window comes back.
    askToClose(world.xvfb.display(), windows.front());
    ASSERT_TRUE(waitFor([&] { return world.visibleWindows("--name", "^Settings$").empty(); }));
    world.chooseSettingsFromTheMenu();
    ASSERT_TRUE(waitFor([&] { return !world.visibleWindows("--name", "^Settings$").empty(); }));
    const std::vector<std::string> everyWindow =
        windowIdsIn(world.xdotool({"search", "--name", "^Settings$"}));
    EXPECT_EQ(everyWindow.size(), 1u) << "one settings window, shown again";
    EXPECT_NE(world.program->output().find("[PIPE] Listener started"), std::string::npos);
}

}  // namespace
}  // namespace clatterly::test
