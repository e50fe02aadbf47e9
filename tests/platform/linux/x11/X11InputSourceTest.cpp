/*
 * Sends key presses and clicks to an Xvfb server and checks what X11InputSource delivers to its
 * taps. The events land in a Collector, whose waitFor holds the test until enough have come. The
 * tests cover the translation of keys and buttons, the effect of a keyboard grab on another
 * client, and a server that dies or was never there. Taps refer to their collector through
 * std::ref, so a collector must be declared before its tap and outlive it.
 */
#include "platform/linux/x11/X11InputSource.h"

#include "support/XTestClient.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace clatterly::test {
namespace {

namespace Type = InputEventType;
namespace Flags = InputEventFlags;

constexpr uint64_t kKeyMask = 0x5C00;
constexpr uint64_t kMouseMask =
    0x1E | inputEventMaskBit(Type::otherMouseDown) | inputEventMaskBit(Type::otherMouseUp);

// Taps call it with each event while the test waits, possibly on different threads, so events_ is
// only touched with mutex_ held.
class Collector {
  public:
    TapDisposition operator()(const InputEvent& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        condition_.notify_all();
        return TapDisposition::Pass;
    }
    // Returns a copy of everything collected so far, not just the new events, so counts add up
    // over a test: 2, 4, then 6. After ten seconds it returns with fewer, and the caller has to
    // check the size.
    std::vector<InputEvent> waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        condition_.wait_for(lock, std::chrono::seconds(10),
                            [&] { return events_.size() >= count; });
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<InputEvent> events_;
};

// The server starts as the fixture is built. A failed assertion in SetUp keeps the test body from
// running.
struct X11InputSourceTest : ::testing::Test {
    XvfbServer server;
    void SetUp() override { ASSERT_TRUE(server.running()) << server.error(); }
};

TEST_F(X11InputSourceTest, KeysModifiersAndClicksArrive) {
    X11InputSource source(server.display());
    EXPECT_TRUE(source.isTrusted());
    Collector keys;
    Collector buttons;
    auto keyTap = source.createTap(kKeyMask, TapOptions::Default, std::ref(keys));
    auto buttonTap = source.createTap(kMouseMask, TapOptions::ListenOnly, std::ref(buttons));
    ASSERT_TRUE(keyTap && buttonTap);

    XTestClient client(server.display());
    client.key(KEY_LEFTSHIFT, true);
    client.tap(KEY_A);
    client.key(KEY_LEFTSHIFT, false);
    client.tap(KEY_VOLUMEUP);
    client.tap(KEY_CAPSLOCK);

    // Two events for Shift, two for A, two for volume up and one for Caps Lock, whose release adds
    // none.
    const auto events = keys.waitFor(7);
    ASSERT_EQ(events.size(), 7u);
    struct Seen {
        uint32_t type;
        int64_t keyCode;
        uint64_t flags;
        int64_t data1;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const auto& e : events) {
        seen.push_back({e.type, e.keyCode, e.flags, e.data1});
    }
    // Shift sends the same type and code both times, and only the flags tell press from release.
    // Key code 0 is a real key, here A, while -1 marks the volume events, which carry their press
    // and release in data1.
    EXPECT_EQ(seen, (std::vector<Seen>{{Type::flagsChanged, 56, Flags::shift, 0},
                                       {Type::keyDown, 0, Flags::shift, 0},
                                       {Type::keyUp, 0, Flags::shift, 0},
                                       {Type::flagsChanged, 56, 0, 0},
                                       {Type::systemDefined, -1, 0, 0x00000A00},
                                       {Type::systemDefined, -1, 0, 0x00000B00},
                                       {Type::flagsChanged, 57, Flags::capsLock, 0}}));
    EXPECT_GT(events[0].timestampMs, 0);

    client.button(1, true);
    client.button(1, false);
    client.button(4, true);  // the wheel makes no click
    client.button(4, false);
    client.button(3, true);
    client.button(3, false);
    client.button(2, true);
    // Seven button changes give five events, as the two of button 4 are dropped. Button 2 is sent
    // last, so an event from the wheel would already be among them.
    const auto clicks = buttons.waitFor(5);
    std::vector<uint32_t> types;
    for (const auto& e : clicks) {
        types.push_back(e.type);
    }
    EXPECT_EQ(types,
              (std::vector<uint32_t>{Type::leftMouseDown, Type::leftMouseUp, Type::rightMouseDown,
                                     Type::rightMouseUp, Type::otherMouseDown}));
    EXPECT_EQ(keys.waitFor(7).size(), 7u);  // clicks do not reach the key tap
}

TEST_F(X11InputSourceTest, GrabTakesTheKeyboardFromOtherClients) {
    X11InputSource source(server.display());
    Collector keys;
    auto tap = source.createTap(kKeyMask, TapOptions::Default, std::ref(keys));
    ASSERT_TRUE(tap);
    XTestClient client(server.display());
    client.openFocusedWindow();

    client.tap(KEY_A);
    keys.waitFor(2);
    // The press and release reach the focused window while nothing is grabbed, which gives the
    // zero below its meaning.
    EXPECT_EQ(client.takeKeyEvents(), 2);

    tap->setGrabsKeyboard(true);
    // The grab must be in force before the next key is sent, or that key could still reach the
    // window.
    ASSERT_TRUE(client.waitForGrabStart());
    client.tap(KEY_B);
    // Once the tap has both raw events, the server has decided where the key events went.
    EXPECT_EQ(keys.waitFor(4).size(), 4u);
    EXPECT_EQ(client.takeKeyEvents(), 0);

    tap->setGrabsKeyboard(false);
    ASSERT_TRUE(client.waitForGrabEnd());
    client.tap(KEY_C);
    keys.waitFor(6);
    EXPECT_EQ(client.takeKeyEvents(), 2);

    // Removing the tap that asked for the grab releases it as well.
    tap->setGrabsKeyboard(true);
    ASSERT_TRUE(client.waitForGrabStart());
    tap.reset();
    EXPECT_TRUE(client.waitForGrabEnd());
}

TEST_F(X11InputSourceTest, LosingTheServerDisablesTheTaps) {
    X11InputSource source(server.display());
    Collector keys;
    auto tap = source.createTap(kKeyMask, TapOptions::Default, std::ref(keys));
    ASSERT_TRUE(tap);
    // The tap hears of the loss as one last event. After that the source is no longer trusted and
    // gives out no new taps.
    server.kill();
    const auto events = keys.waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, Type::tapDisabledByTimeout);
    EXPECT_FALSE(source.isTrusted());
    EXPECT_FALSE(source.createTap(kKeyMask, TapOptions::Default, std::ref(keys)));
}

TEST(X11InputSource, UnreachableDisplayIsNotTrusted) {
    // No server listens at this display. Constructing the source must still work, and the failure
    // shows in isTrusted and in the empty tap.
    X11InputSource source(":9876");
    EXPECT_FALSE(source.isTrusted());
    EXPECT_FALSE(source.createTap(kKeyMask, TapOptions::Default,
                                  [](const InputEvent&) { return TapDisposition::Pass; }));
}

}  // namespace
}  // namespace clatterly::test
