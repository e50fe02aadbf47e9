// The evdev back end's view of permission and hot-plug, on a folder of stand-in event nodes.
#include "platform/linux/InputTapChain.h"
#include "platform/linux/evdev/EvdevInputSource.h"
#include "support/FakeEvdevNodes.h"

#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace clatterly {
namespace {

namespace fs = std::filesystem;

// Key codes a tap received, in order.
class KeyCollector {
  public:
    TapDisposition operator()(const InputEvent& event) {
        std::lock_guard lock(mutex_);
        codes_.push_back(event.keyCode);
        condition_.notify_all();
        return TapDisposition::Pass;
    }
    std::vector<int64_t> waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        condition_.wait_for(lock, std::chrono::seconds(10), [&] { return codes_.size() >= count; });
        return codes_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<int64_t> codes_;
};

using test::FakeEvdevNodes;
using Answer = FakeEvdevNodes::Answer;
constexpr int64_t A = 0, S = 1, D = 2;

TEST(EvdevInputSource, RefusedNodesMeanNoPermissionAndTheHelpSaysWhatToDo) {
    FakeEvdevNodes nodes;
    nodes.plug("event0", Answer::Refused);
    nodes.plug("event1", Answer::NotInput);
    nodes.plug("mouse0", Answer::Keyboard);  // not an event node: never opened
    EvdevInputSource source(nodes.folder(), nodes.opener());

    EXPECT_FALSE(source.isTrusted());
    const std::string help = source.missingPermissionHelp();
    EXPECT_NE(help.find("may not read the keyboard devices in " + nodes.folder().string()),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("\"sudo usermod -aG input "), std::string::npos) << help;
    EXPECT_NE(help.find("then log out and in again."), std::string::npos) << help;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(source.createTap(kKeyMask, TapOptions::Default,
                                  [](const InputEvent&) { return TapDisposition::Pass; }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Clatterly: " + help + "\n");

    // Asking again opens nothing while the folder stays as it is: opening wakes devices.
    const int opens = nodes.opens();
    EXPECT_EQ(opens, 2);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(source.isTrusted());
    }
    EXPECT_EQ(nodes.opens(), opens);

    // The permissions change: the next question finds the keyboard.
    nodes.change("event0", Answer::Keyboard);
    EXPECT_TRUE(source.isTrusted());
}

TEST(EvdevInputSource, NoKeyboardYetIsNotAMissingPermission) {
    FakeEvdevNodes nodes;
    nodes.plug("event0", Answer::NotInput);
    EvdevInputSource source(nodes.folder(), nodes.opener());
    EXPECT_TRUE(source.isTrusted());

    KeyCollector keys;
    ::testing::internal::CaptureStderr();
    auto tap = source.createTap(kKeyMask, TapOptions::Default, std::ref(keys));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Clatterly: no keyboard in " + nodes.folder().string() +
                  " yet; key sounds start when one is plugged in\n");
    ASSERT_TRUE(tap);

    nodes.plug("event5", Answer::Keyboard);
    ASSERT_TRUE(nodes.waitForOpens("event5", 1));
    nodes.typeKey("event5", KEY_A);
    EXPECT_EQ(keys.waitFor(1), std::vector<int64_t>{A});
    EXPECT_TRUE(source.isTrusted());
}

TEST(EvdevInputSource, CaptureOutlivesAKeyboardThatGoesAwayAndComesBack) {
    FakeEvdevNodes nodes;
    nodes.plug("event0", Answer::Keyboard);
    EvdevInputSource source(nodes.folder(), nodes.opener());
    ASSERT_TRUE(source.isTrusted());
    KeyCollector keys;
    auto tap = source.createTap(kKeyMask, TapOptions::Default, std::ref(keys));
    ASSERT_TRUE(tap);
    nodes.typeKey("event0", KEY_A);
    keys.waitFor(1);

    // The permission watch asks every second; while reading, nothing is opened for it.
    const int opens = nodes.opens();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(source.isTrusted());
    }
    EXPECT_EQ(nodes.opens(), opens);

    // A KVM switch or a sleeping Bluetooth keyboard: the node goes. No keyboard is not a
    // refusal, however often the watch asks.
    nodes.unplug("event0");
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(source.isTrusted());
    }

    // It comes back under a new name and the same tap hears it.
    nodes.plug("event7", Answer::Keyboard);
    ASSERT_TRUE(nodes.waitForOpens("event7", 1));
    nodes.typeKey("event7", KEY_S);
    EXPECT_EQ(keys.waitFor(2), (std::vector<int64_t>{A, S}));
}

TEST(EvdevInputSource, ARefusalWhileReadingCountsOnlyOnceItLasts) {
    FakeEvdevNodes nodes;
    nodes.plug("event0", Answer::Keyboard);
    EvdevInputSource source(nodes.folder(), nodes.opener());
    KeyCollector keys;
    auto tap = source.createTap(kKeyMask, TapOptions::Default, std::ref(keys));
    ASSERT_TRUE(tap);
    nodes.unplug("event0");
    nodes.plug("event1", Answer::Refused);
    ASSERT_TRUE(nodes.waitForOpens("event1", 1));
    // Creating a tap waits until the reader has caught up with everything before it.
    auto barrier = source.createTap(kKeyMask, TapOptions::ListenOnly,
                                    [](const InputEvent&) { return TapDisposition::Pass; });

    // udev makes a node readable by root alone and gives it its group a moment later: the
    // first check lets it pass and has the node tried again.
    EXPECT_TRUE(source.isTrusted());
    ASSERT_TRUE(nodes.waitForOpens("event1", 2));
    barrier.reset();
    // Still refused at the next check: now it counts.
    EXPECT_FALSE(source.isTrusted());

    nodes.change("event1", Answer::Keyboard);
    ASSERT_TRUE(nodes.waitForOpens("event1", 3));
    nodes.typeKey("event1", KEY_D);
    EXPECT_EQ(keys.waitFor(1), std::vector<int64_t>{D});
    EXPECT_TRUE(source.isTrusted());
}

TEST(EvdevDeviceKind, CleaningModeGrabsPlainKeyboardsOnly) {
    struct Row {
        const char* name;
        std::vector<std::pair<unsigned, unsigned>> codes;  // (type, code)
        bool keyboard;
        bool pointer;
    };
    const std::vector<Row> rows = {
        {"plain keyboard", {{EV_KEY, KEY_A}, {EV_KEY, KEY_LEFTSHIFT}}, true, false},
        {"media-key node", {{EV_KEY, KEY_VOLUMEUP}}, true, false},
        {"keyboard and mouse on one node",
         {{EV_KEY, KEY_A}, {EV_KEY, BTN_LEFT}, {EV_REL, REL_X}, {EV_REL, REL_Y}},
         true,
         true},
        {"keyboard with a touchpad",
         {{EV_KEY, KEY_A}, {EV_KEY, BTN_TOUCH}, {EV_ABS, ABS_X}, {EV_ABS, ABS_Y}},
         true,
         true},
        {"keyboard with pointer buttons only", {{EV_KEY, KEY_A}, {EV_KEY, BTN_MIDDLE}}, true, true},
        {"mouse", {{EV_KEY, BTN_LEFT}, {EV_REL, REL_X}}, false, true},
        {"power button", {{EV_KEY, KEY_POWER}}, false, false},
    };
    for (const Row& row : rows) {
        libevdev* device = libevdev_new();
        for (const auto& [type, code] : row.codes) {
            if (type == EV_ABS) {
                input_absinfo info{};
                info.maximum = 100;
                libevdev_enable_event_code(device, type, code, &info);
            } else {
                libevdev_enable_event_code(device, type, code, nullptr);
            }
        }
        const EvdevDeviceKind kind = classifyEvdevDevice(device);
        libevdev_free(device);
        EXPECT_EQ(kind.keyboard, row.keyboard) << row.name;
        EXPECT_EQ(kind.pointer, row.pointer) << row.name;
        EXPECT_EQ(kind.grabbedForCleaning(), row.keyboard && !row.pointer) << row.name;
    }
}

}  // namespace
}  // namespace clatterly
