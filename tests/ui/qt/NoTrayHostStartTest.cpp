// The real program on a private X server and session bus where no tray host runs: started
// from a launcher it shows its settings window instead of an icon nobody would see; started
// at login it opens nothing; with a tray host it opens nothing either.
#include "support/FakeStatusNotifierWatcher.h"

#include "support/DbusSession.h"
#include "support/QtApplication.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"
#include "support/WindowIds.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

namespace clatterly::test {
namespace {

class NoTrayHostStart : public ::testing::Test {
  protected:
    NoTrayHostStart() { ensureQtApplication(); }

    std::map<std::string, std::string> environment() {
        auto environment = home_.environment();
        environment["DISPLAY"] = xvfb_.display();
        // The suite runs with the offscreen platform; this program needs the X server.
        environment["QT_QPA_PLATFORM"] = "xcb";
        environment["PULSE_SERVER"] = "unix:" + (home_.root() / "no-sound-server").string();
        return environment;
    }

    std::unique_ptr<Subprocess> start(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), CLATTERLY_BINARY);
        auto program = std::make_unique<Subprocess>(arguments, environment());
        EXPECT_TRUE(waitFor([&] {
            return program->output().find("[PIPE] Listener started") != std::string::npos;
        })) << program->errors();
        return program;
    }

    CommandResult run(std::vector<std::string> arguments) {
        return runCommand(arguments, environment());
    }

    // The ids of Clatterly's visible settings windows.
    std::vector<std::string> settingsWindows() {
        return windowIdsIn(
            run({"xdotool", "search", "--onlyvisible", "--name", "^Settings$"}).output);
    }

    TempHome home_;
    XvfbServer xvfb_;
    DbusSession session_;
};

TEST_F(NoTrayHostStart, ShowsTheSettingsWindowWhichClosesWithoutQuittingAndComesBack) {
    auto program = start();
    ASSERT_TRUE(waitFor([&] { return settingsWindows().size() == 1; })) << program->errors();

    // Ctrl+W closes it like any window; Clatterly runs on.
    const std::string window = settingsWindows().front();
    run({"xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", "ctrl+w"});
    ASSERT_TRUE(waitFor([&] { return settingsWindows().empty(); }));
    EXPECT_FALSE(program->wait(std::chrono::milliseconds(0)));

    // A second start at login leaves it closed; one from a launcher brings it back, and
    // both end at once.
    EXPECT_EQ(run({CLATTERLY_BINARY, "--autostart"}).status, 0);
    EXPECT_EQ(run({CLATTERLYCTL_BINARY, "status"}).status, 0);
    EXPECT_TRUE(settingsWindows().empty());
    const auto second = run({CLATTERLY_BINARY});
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_TRUE(waitFor([&] { return settingsWindows().size() == 1; }));

    const auto quit = run({CLATTERLYCTL_BINARY, "quit"});
    EXPECT_EQ(quit.status, 0) << quit.output;
    EXPECT_EQ(program->wait(), 0) << program->errors();
}

TEST_F(NoTrayHostStart, OpensNoWindowAtLoginOrWithATrayHost) {
    for (bool withHost : {false, true}) {
        std::unique_ptr<FakeStatusNotifierWatcher> watcher;
        if (withHost) {
            watcher = std::make_unique<FakeStatusNotifierWatcher>(session_.address());
            ASSERT_TRUE(watcher->registered());
        }
        auto program =
            start(withHost ? std::vector<std::string>{} : std::vector<std::string>{"--autostart"});
        // The window would open in the first turn of the event loop; the status answer
        // comes from a later one.
        EXPECT_EQ(run({CLATTERLYCTL_BINARY, "status"}).status, 0);
        EXPECT_TRUE(settingsWindows().empty()) << (withHost ? "with a host" : "at login");
        if (withHost) {
            EXPECT_TRUE(waitFor([&] { return !watcher->items().isEmpty(); }));
        }
        EXPECT_EQ(run({CLATTERLYCTL_BINARY, "quit"}).status, 0);
        EXPECT_EQ(program->wait(), 0) << program->errors();
    }
}

}  // namespace
}  // namespace clatterly::test
