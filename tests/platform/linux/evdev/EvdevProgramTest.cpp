// The real program reading emulated kernel event nodes (`--input evdev`): keyboards that
// come and go while it runs are heard on the speakers, and cleaning mode says which
// keyboard it cannot block.
#include "support/DbusSession.h"
#include "support/FakeDbusServices.h"
#include "support/FuseEvdevNodes.h"
#include "support/PulseServer.h"
#include "support/QtApplication.h"
#include "support/SinkRecorder.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

namespace clatterly::test {
namespace {

using namespace std::chrono_literals;
namespace profiles = evdev_profiles;

#define SKIP_WITHOUT_FUSE()                                        \
    if (const auto reason = FuseEvdevNodes::unavailableReason()) { \
        GTEST_SKIP() << *reason;                                   \
    }

// Everything the program runs with: its home, a sound server whose sink is recorded, a
// session bus with a notification server, and the emulated devices.
struct EvdevWorld {
    EvdevWorld() { ensureQtApplication(); }

    // `asUser`: without root's power to read every file, as a user outside the devices'
    // group is.
    std::unique_ptr<Subprocess> start(bool asUser = false) {
        std::vector<std::string> command = {CLATTERLY_BINARY, "--headless", "--input", "evdev"};
        if (asUser && geteuid() == 0) {
            command.insert(command.begin(),
                           {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"});
        }
        auto environment = home.environment();
        environment["CLATTERLY_TEST_INPUT_DIR"] = nodes.folder().string();
        environment["LD_PRELOAD"] = evdevShimPath();
#if defined(__SANITIZE_ADDRESS__)
        // The shim is preloaded ahead of AddressSanitizer's runtime, which would refuse to
        // start; the sanitizer still intercepts what the shim passes on.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment["ASAN_OPTIONS"] =
            std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
#endif
        environment["LANGUAGE"] = "en";
        environment["LANG"] = "C.UTF-8";
        auto program = std::make_unique<Subprocess>(command, environment);
        EXPECT_TRUE(program->waitForOutput("[PIPE] Listener started at"))
            << program->output() << program->errors();
        return program;
    }

    // Types on the keyboard until a sound is recorded: the first keys may come before the
    // sound engine is ready.
    bool typingIsHeard(const std::string& node) {
        return waitFor(
            [&] {
                const size_t from = recorder.frames();
                nodes.key(node, KEY_A, 1);
                nodes.key(node, KEY_A, 0);
                return recorder.waitForLoud(0.01f, from, 2s).has_value();
            },
            60);
    }

    TempHome home;
    PulseServer pulse{{{"A", "Speakers"}}};
    SinkRecorder recorder{"A"};
    DbusSession session;
    FakeNotificationServer notifications{session.address()};
    FuseEvdevNodes nodes;
};

TEST(EvdevProgram, KeyboardsPluggedInWhileItRunsAreHeard) {
    SKIP_WITHOUT_FUSE();
    EvdevWorld world;
    auto program = world.start();
    ASSERT_TRUE(waitFor([&] {
        return program->errors().find("no keyboard in " + world.nodes.folder().string() + " yet") !=
               std::string::npos;
    })) << program->errors();

    world.nodes.plug("event0", profiles::keyboard());
    EXPECT_TRUE(world.typingIsHeard("event0"));
    // Unplugged with a key down, another keyboard takes over.
    world.nodes.key("event0", KEY_LEFTSHIFT, 1);
    world.nodes.unplug("event0");
    world.nodes.plug("event1", profiles::virtualBusKeyboard());
    EXPECT_TRUE(world.typingIsHeard("event1"));

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0) << program->errors();
}

TEST(EvdevProgram, AKeyboardTheUserMayNotReadIsHeardOnceItsPermissionsChange) {
    SKIP_WITHOUT_FUSE();
    EvdevWorld world;
    // As udev leaves a node for a moment, or for good without the "input" group.
    world.nodes.plug("event0", profiles::keyboard(), 0600, 65534, 65534);
    auto program = world.start(true);
    ASSERT_TRUE(waitFor([&] {
        return program->errors().find("Clatterly: Key sounds are off: user ") != std::string::npos;
    })) << program->errors();

    world.nodes.chmod("event0", 0644);
    EXPECT_TRUE(world.typingIsHeard("event0"));

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0) << program->errors();
}

TEST(EvdevProgram, CleaningModeTellsWhichKeyboardItCannotBlock) {
    SKIP_WITHOUT_FUSE();
    EvdevWorld world;
    // Control + Option (Alt) + K switches cleaning mode.
    writeFile(world.home.configDir() / "settings.json",
              nlohmann::json{{"shortcut.toggleCleaningMode",
                              {{"keyCode", 40}, {"modifiers", {"control", "option"}}}}}
                  .dump());
    // A key remapper holds the keyboard and types through its own.
    world.nodes.plug("event0", profiles::keyboard());
    world.nodes.holdGrab("event0", true);
    world.nodes.plug("event1", profiles::remapperKeyboard("keyd virtual keyboard"));
    auto program = world.start();
    ASSERT_TRUE(world.typingIsHeard("event1"));

    const auto shortcut = [&] {
        world.nodes.key("event1", KEY_LEFTCTRL, 1);
        world.nodes.key("event1", KEY_LEFTALT, 1);
        world.nodes.key("event1", KEY_K, 1);
        world.nodes.key("event1", KEY_K, 0);
        world.nodes.key("event1", KEY_LEFTALT, 0);
        world.nodes.key("event1", KEY_LEFTCTRL, 0);
    };
    shortcut();
    EXPECT_TRUE(world.nodes.waitForGrab("event1", true));
    ASSERT_TRUE(waitFor([&] { return !world.notifications.notifications().empty(); }, 20))
        << program->errors();
    const auto notification = world.notifications.notifications().front();
    EXPECT_EQ(notification.summary.toStdString(), "Cleaning mode cannot block a keyboard");
    EXPECT_EQ(notification.body.toStdString(),
              "Clatter Labs USB Keyboard: Another program, such as a key remapper, holds this "
              "keyboard; its keys still reach your apps.");
    EXPECT_NE(program->errors().find(
                  "cleaning mode cannot block the keyboard \"Clatter Labs USB Keyboard\""),
              std::string::npos)
        << program->errors();

    // The shortcut, read from the grabbed keyboard, ends cleaning mode.
    shortcut();
    EXPECT_TRUE(world.nodes.waitForGrab("event1", false));
    EXPECT_EQ(world.notifications.notifications().size(), 1u);

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(), 0) << program->errors();
}

}  // namespace
}  // namespace clatterly::test
