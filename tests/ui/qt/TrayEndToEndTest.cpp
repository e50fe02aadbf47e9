// The real program with its tray icon, black-box: `clatterly` on a private X server with
// an X tray host (trayer), or with a stand-in D-Bus tray host, in a temporary home with its
// own PulseAudio server and session bus. It is driven with the pointer (xdotool) or the
// tray host's D-Bus calls, and judged by the windows it shows and by what the speakers
// play when keys are typed.
#include "support/DbusSession.h"
#include "support/FakeStatusNotifierWatcher.h"
#include "support/PulseServer.h"
#include "support/QtApplication.h"
#include "support/SinkRecorder.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"
#include "support/WindowIds.h"
#include "support/XTestClient.h"
#include "support/XvfbServer.h"

#include <QDBusMessage>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

namespace clatterly::test {
namespace {

void pause(double seconds) {
    waitFor([] { return false; }, seconds);
}

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int centerX() const { return x + width / 2; }
    int centerY() const { return y + height / 2; }
};

// Everything around a Clatterly with a tray: sound, X server, session bus, the program.
class TrayWorld {
  public:
    TrayWorld() { ensureQtApplication(); }
    ~TrayWorld() {
        program.reset();
        trayer.reset();
    }

    // trayer docks icons through the X system-tray protocol.
    void startTrayer() {
        trayer = std::make_unique<Subprocess>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                     "request", "--height", "24", "--SetDockType", "true"},
            std::map<std::string, std::string>{{"DISPLAY", xvfb.display()}});
        ASSERT_TRUE(waitFor([&] { return !windows("--class", "trayer").empty(); }))
            << trayer->errors();
    }

    void start(std::map<std::string, std::string> environment = {},
               std::vector<std::string> options = {}) {
        // The suite runs with the offscreen platform; this program needs the X server.
        environment.insert({{"DISPLAY", xvfb.display()}, {"QT_QPA_PLATFORM", "xcb"}});
        std::vector<std::string> argv{CLATTERLY_BINARY, "--input", "x11"};
        argv.insert(argv.end(), options.begin(), options.end());
        program = std::make_unique<Subprocess>(argv, environment);
        ASSERT_TRUE(waitFor([&] {
            return program->output().find("[PIPE] Listener started") != std::string::npos;
        })) << program->output()
            << program->errors();
    }

    std::string xdotool(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runCommand(argv, {{"DISPLAY", xvfb.display()}}).output;
    }

    // The geometry of the visible windows that match.
    std::vector<WindowGeometry> windows(const std::string& by, const std::string& pattern) {
        std::vector<WindowGeometry> found;
        for (const std::string& id :
             windowIdsIn(xdotool({"search", "--onlyvisible", by, pattern}))) {
            std::istringstream shell(xdotool({"getwindowgeometry", "--shell", id}));
            WindowGeometry geometry;
            for (std::string line; std::getline(shell, line);) {
                const auto value = [&](const char* key) -> std::optional<int> {
                    const std::string prefix = std::string(key) + "=";
                    if (line.rfind(prefix, 0) != 0) {
                        return std::nullopt;
                    }
                    return std::stoi(line.substr(prefix.size()));
                };
                geometry.x = value("X").value_or(geometry.x);
                geometry.y = value("Y").value_or(geometry.y);
                geometry.width = value("WIDTH").value_or(geometry.width);
                geometry.height = value("HEIGHT").value_or(geometry.height);
            }
            found.push_back(geometry);
        }
        return found;
    }

    // The icon: a small window of Clatterly's.
    std::optional<WindowGeometry> trayIcon() {
        for (const auto& window : windows("--class", "clatterly")) {
            if (window.width <= 48 && window.height <= 48 && window.width > 4) {
                return window;
            }
        }
        return std::nullopt;
    }

    // The open menu: a tall window of Clatterly's.
    std::optional<WindowGeometry> openMenu() {
        for (const auto& window : windows("--class", "clatterly")) {
            if (window.height > 150) {
                return window;
            }
        }
        return std::nullopt;
    }

    // A tray host's call to the item.
    void callItem(FakeStatusNotifierWatcher& watcher, const char* method, int x, int y) {
        const QString service = watcher.items().front().section('/', 0, 0);
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.kde.StatusNotifierItem"), QString::fromLatin1(method));
        message.setArguments({x, y});
        const QDBusMessage reply = watcher.connection().call(message, QDBus::Block, 5000);
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    void click(int x, int y, int button) {
        xdotool(
            {"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
    }

    // Types a few letters and says whether any of it was heard within a moment.
    bool typingIsHeard() {
        const size_t from = recorder.frames();
        for (unsigned key : {KEY_A, KEY_S, KEY_D}) {
            keyboard.tap(key);
            pause(0.1);
        }
        return waitFor(
            [&] {
                float loudest = 0;
                for (float sample : recorder.samples(from)) {
                    loudest = std::max(loudest, std::fabs(sample));
                }
                return loudest > 0.01f;
            },
            1.5);
    }
    // Typing is heard, if need be after a few more tries: a program that has just started,
    // or a switch just flipped, on a busy machine may take a moment to sound.
    bool typingSounds() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (typingIsHeard()) {
                return true;
            }
        }
        return false;
    }

    TempHome home;
    PulseServer pulse{{{"A", "Speakers"}}};
    XvfbServer xvfb;
    DbusSession session;
    SinkRecorder recorder{"A"};
    XTestClient keyboard{xvfb.display()};
    std::unique_ptr<Subprocess> trayer;
    std::unique_ptr<Subprocess> program;
};

TEST(TrayEndToEnd, IconOpensTheMenuAndBothClicksWorkTheMasterSwitch) {
    TrayWorld world;
    world.startTrayer();
    world.start();

    std::optional<WindowGeometry> icon;
    ASSERT_TRUE(waitFor([&] { return (icon = world.trayIcon()).has_value(); }))
        << world.program->errors();
    EXPECT_LE(icon->y, 24) << "docked in the panel at the top";
    EXPECT_TRUE(world.typingSounds());

    // A left click opens the menu at the pointer.
    world.click(icon->centerX(), icon->centerY(), 1);
    std::optional<WindowGeometry> menu;
    ASSERT_TRUE(waitFor([&] { return (menu = world.openMenu()).has_value(); }));
    EXPECT_LE(std::abs(menu->y - icon->centerY()), 30);

    // The switch sits at the right end of the first row.
    world.click(menu->x + menu->width - 12 - 18 - 4, menu->y + 4 + 12, 1);
    pause(0.3);
    world.xdotool({"key", "Escape"});
    ASSERT_TRUE(waitFor([&] { return !world.openMenu(); }));
    EXPECT_FALSE(world.typingIsHeard()) << "the switch turned Clatterly off";

    // A right click turns it on again and opens nothing.
    world.click(icon->centerX(), icon->centerY(), 3);
    pause(0.5);
    EXPECT_FALSE(world.openMenu());
    EXPECT_TRUE(world.typingSounds());
    world.click(icon->centerX(), icon->centerY(), 3);
    pause(0.3);
    EXPECT_FALSE(world.typingIsHeard());
    EXPECT_EQ(world.program->errors().find("no system tray"), std::string::npos);
}

TEST(TrayEndToEnd, WithoutATrayHostItSaysSoOnceRunsOnAndDocksWhenATrayStarts) {
    TrayWorld world;
    world.start();
    ASSERT_TRUE(waitFor(
        [&] { return world.program->errors().find("no system tray") != std::string::npos; }));
    EXPECT_TRUE(world.typingSounds());
    EXPECT_FALSE(world.trayIcon());

    world.startTrayer();
    EXPECT_TRUE(waitFor([&] { return world.trayIcon().has_value(); }));
    const std::string errors = world.program->errors();
    EXPECT_EQ(errors.find("no system tray"), errors.rfind("no system tray"));
}

TEST(TrayEndToEnd, ADbusTrayHostGetsTheItemAndItsCallsDoWhatClicksDo) {
    TrayWorld world;
    FakeStatusNotifierWatcher watcher(world.session.address());
    ASSERT_TRUE(watcher.registered());
    world.start();
    ASSERT_TRUE(waitFor([&] { return !watcher.items().isEmpty(); })) << world.program->errors();
    const QString service = watcher.items().front().section('/', 0, 0);
    const auto call = [&](const char* method) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.kde.StatusNotifierItem"), QString::fromLatin1(method));
        message.setArguments({400, 300});
        const QDBusMessage reply = watcher.connection().call(message, QDBus::Block, 5000);
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    };
    EXPECT_TRUE(world.typingSounds());

    // Activate is the left click: the menu opens.
    world.xdotool({"mousemove", "400", "300"});
    call("Activate");
    ASSERT_TRUE(waitFor([&] { return world.openMenu().has_value(); }));
    world.xdotool({"key", "Escape"});
    ASSERT_TRUE(waitFor([&] { return !world.openMenu(); }));

    // ContextMenu is the right click: the switch flips and nothing opens.
    call("ContextMenu");
    pause(0.5);
    EXPECT_FALSE(world.openMenu());
    EXPECT_FALSE(world.typingIsHeard());
    call("ContextMenu");
    EXPECT_TRUE(world.typingSounds());
}

// Qt on X11 inside a Wayland session (Xwayland), whose panel starts after Clatterly: the
// item registers once it does, and the drawn menu opens where the panel says the icon is,
// or at the panel's corner, never where the pointer last was over an X window.
TEST(TrayEndToEnd, UnderXwaylandAPanelThatStartsLaterGetsTheItemAndTheMenuOpensAtIt) {
    TrayWorld world;
    // Started at login, before the panel: no settings window opens in its place.
    world.start({{"WAYLAND_DISPLAY", "wayland-clatterly-test"}}, {"--autostart"});
    ASSERT_TRUE(waitFor(
        [&] { return world.program->errors().find("no system tray") != std::string::npos; }));

    FakeStatusNotifierWatcher watcher(world.session.address());
    ASSERT_TRUE(watcher.registered());
    ASSERT_TRUE(waitFor([&] { return !watcher.items().isEmpty(); })) << world.program->errors();
    EXPECT_FALSE(world.trayIcon()) << "no second icon in an X tray";

    world.xdotool({"mousemove", "20", "400"});
    world.callItem(watcher, "Activate", 300, 60);
    std::optional<WindowGeometry> menu;
    ASSERT_TRUE(waitFor([&] { return (menu = world.openMenu()).has_value(); }));
    EXPECT_LE(std::abs(menu->x - 300), 2);
    EXPECT_LE(menu->y, 62);
    world.xdotool({"key", "Escape"});
    ASSERT_TRUE(waitFor([&] { return !world.openMenu(); }));

    // A panel that gives no position: the menu opens at the top right, where panels are.
    world.callItem(watcher, "Activate", 0, 0);
    ASSERT_TRUE(waitFor([&] { return (menu = world.openMenu()).has_value(); }));
    EXPECT_GE(menu->x + menu->width, 630);
    EXPECT_LE(menu->y, 30);
    world.xdotool({"key", "Escape"});
    ASSERT_TRUE(waitFor([&] { return !world.openMenu(); }));

    // The middle click flips the master switch.
    EXPECT_TRUE(world.typingSounds());
    world.callItem(watcher, "SecondaryActivate", 0, 0);
    EXPECT_FALSE(world.typingIsHeard());
    const std::string errors = world.program->errors();
    EXPECT_EQ(errors.find("no system tray"), errors.rfind("no system tray"));
}

}  // namespace
}  // namespace clatterly::test
