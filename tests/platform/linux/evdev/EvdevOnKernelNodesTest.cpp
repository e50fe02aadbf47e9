// The evdev back end on event nodes that behave as the kernel's own (served through FUSE):
// which devices it hears, grabs for cleaning mode, overflowing queues and devices that come
// and go while it runs.
#include "platform/linux/evdev/EvdevInputSource.h"
#include "support/FuseEvdevNodes.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>

namespace clatterly::test {
namespace {

namespace Type = InputEventType;
namespace profiles = evdev_profiles;
using Events = std::vector<std::string>;

// One bit per event type a tap wants. Button types are absent here, so the key tap and the button
// tap never both record the same event.
constexpr uint64_t kKeyMask = inputEventMaskBit(Type::keyDown) | inputEventMaskBit(Type::keyUp) |
                              inputEventMaskBit(Type::flagsChanged) |
                              inputEventMaskBit(Type::systemDefined);
// Left and right only: a middle click matches neither mask, which is why the mouse case below
// clicks three buttons but expects four events.
constexpr uint64_t kButtonMask =
    inputEventMaskBit(Type::leftMouseDown) | inputEventMaskBit(Type::leftMouseUp) |
    inputEventMaskBit(Type::rightMouseDown) | inputEventMaskBit(Type::rightMouseUp);
// Virtual key codes of the keys used below.
constexpr int64_t kA = 0, kC = 8, kD = 2, kE = 14, kK = 40;

// Turns an event into short text so that a whole sequence can be compared at once. Key codes are
// the virtual ones, not the kernel's: a press of KEY_K reads "down 40".
std::string describe(const InputEvent& event) {
    switch (event.type) {
        case Type::keyDown:
            return "down " + std::to_string(event.keyCode);
        case Type::keyUp:
            return "up " + std::to_string(event.keyCode);
        case Type::flagsChanged:
            return "flags " + std::to_string(event.keyCode);
        case Type::systemDefined:
            // Only bits 8 to 15 of data1 decide: 0x0A there reads as a press and any other value
            // as a release. For example, 0x0B00 masks to 0x0B00 and gives "media up".
            return (event.data1 & 0xFF00) == 0x0A00 ? "media down" : "media up";
        case Type::leftMouseDown:
            return "left down";
        case Type::leftMouseUp:
            return "left up";
        case Type::rightMouseDown:
            return "right down";
        case Type::rightMouseUp:
            return "right up";
        default:
            // Unexpected types keep their number, so a failed comparison shows what arrived.
            return "type " + std::to_string(event.type);
    }
}

// Reads emulated nodes through the evdev back end and keeps what its taps receive.
class EmulatedInput {
  public:
    explicit EmulatedInput(FuseEvdevNodes& nodes) : source_(nodes.folder()) {
        // Installed before listen() creates a tap, so no report can come before there is a
        // handler. It shares the mutex and condition with the taps, since callbacks can arrive
        // while the test thread is waiting.
        source_.setUnblockedKeyboardHandler([this](const UnblockedKeyboard& keyboard) {
            std::lock_guard lock(mutex_);
            unblocked_.push_back(keyboard);
            changed_.notify_all();
        });
    }
    // The taps go first, by hand. Left to member order, the event lists, condition and mutex would
    // be destroyed before them, while a callback could still be using them.
    ~EmulatedInput() {
        keyTap_.reset();
        buttonTap_.reset();
    }

    void listen() {
        // Both taps get a copy of this callback and append to one list, so the order between keys
        // and clicks is recorded too. Text and flags are added under one lock and stay in step.
        const auto keep = [this](const InputEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(describe(event));
            flags_.push_back(event.flags);
            changed_.notify_all();
            return TapDisposition::Pass;
        };
        keyTap_ = source_.createTap(kKeyMask, TapOptions::Default, keep);
        buttonTap_ = source_.createTap(kButtonMask, TapOptions::ListenOnly, keep);
        ASSERT_TRUE(keyTap_ && buttonTap_);
    }

    // Needs listen() first, because keyTap_ is null until then.
    void grabKeyboards(bool grab) { keyTap_->setGrabsKeyboard(grab); }

    // Waits (generously) for `count` events in all.
    Events waitForEvents(size_t count) {
        // Returns everything received so far, also after a timeout. The list can be shorter or
        // longer than count, so callers compare its whole content rather than trust the wait.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
        return events_;
    }
    Events events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Flags of the newest event, or 0 before the first one; wait for that event before calling.
    uint64_t lastFlags() {
        std::lock_guard lock(mutex_);
        return flags_.empty() ? 0 : flags_.back();
    }
    // The count runs over the object's whole life and is not reset between cleaning sessions: two
    // reports in the first and one in the second make 3.
    std::vector<UnblockedKeyboard> waitForUnblocked(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20),
                          [&] { return unblocked_.size() >= count; });
        return unblocked_;
    }

  private:
    EvdevInputSource source_;
    std::unique_ptr<InputTap> keyTap_;
    std::unique_ptr<InputTap> buttonTap_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Events events_;
    std::vector<uint64_t> flags_;
    std::vector<UnblockedKeyboard> unblocked_;
};

// GTEST_SKIP returns from the function it stands in, so this has to be expanded in the test body
// itself; in a helper, the test would carry on.
#define SKIP_WITHOUT_FUSE()                                        \
    if (const auto reason = FuseEvdevNodes::unavailableReason()) { \
        GTEST_SKIP() << *reason;                                   \
    }

// Value 1 is a press and 0 a release. They go out as two separate calls, as a real key would send
// them.
void tap(FuseEvdevNodes& nodes, const std::string& node, unsigned code) {
    nodes.key(node, code, 1);
    nodes.key(node, code, 0);
}

// One device and what one use of it brings to the trackers.
struct ProfileCase {
    // Also becomes the name of the test case, so it must be unique and hold only letters, digits
    // or underscores.
    std::string label;
    std::function<EvdevProfile()> profile;
    std::function<void(FuseEvdevNodes&, const std::string&)> use;
    Events heard;
};

void click(FuseEvdevNodes& nodes, const std::string& node, unsigned button) {
    nodes.send(node, {inputEvent(EV_KEY, button, 1)});
    nodes.send(node, {inputEvent(EV_KEY, button, 0)});
}

// One finger down and up in the multi-touch protocol: a tracking id of 7 opens a contact in slot 0
// and -1 ends it. BTN_TOUCH and the plain ABS_X and ABS_Y repeat it for single-touch readers.
void touch(FuseEvdevNodes& nodes, const std::string& node) {
    nodes.send(node, {inputEvent(EV_ABS, ABS_MT_SLOT, 0), inputEvent(EV_ABS, ABS_MT_TRACKING_ID, 7),
                      inputEvent(EV_ABS, ABS_MT_POSITION_X, 100),
                      inputEvent(EV_ABS, ABS_MT_POSITION_Y, 100), inputEvent(EV_KEY, BTN_TOUCH, 1),
                      inputEvent(EV_ABS, ABS_X, 100), inputEvent(EV_ABS, ABS_Y, 100)});
    nodes.send(node,
               {inputEvent(EV_ABS, ABS_MT_TRACKING_ID, -1), inputEvent(EV_KEY, BTN_TOUCH, 0)});
}

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const ProfileCase& row, std::ostream* out) {
    *out << row.label;
}

class DeviceProfiles : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(DeviceProfiles, OnlyKeyboardsAndMouseButtonsAreHeard) {
    SKIP_WITHOUT_FUSE();
    const ProfileCase& row = GetParam();
    FuseEvdevNodes nodes;
    nodes.plug("event4", row.profile());
    // This keyboard marks the end of the sequence. Silence cannot be waited for, but its key can,
    // even for devices that should produce nothing.
    nodes.plug("event9", profiles::keyboard("Reference Keyboard"));
    EmulatedInput input(nodes);
    input.listen();

    row.use(nodes, "event4");
    // The reference keyboard's key comes after everything the device sent.
    tap(nodes, "event9", KEY_K);
    // For the touchscreen heard is empty, so two events are awaited. One stray event before them
    // would take the place of "down 40" and fail the comparison.
    Events expected = row.heard;
    expected.insert(expected.end(), {"down 40", "up 40"});
    EXPECT_EQ(input.waitForEvents(expected.size()), expected);
}

using Use = std::function<void(FuseEvdevNodes&, const std::string&)>;

Use pressing(unsigned code) {
    // Captured by value, because the returned function runs long after this call has ended.
    return [code](FuseEvdevNodes& nodes, const std::string& node) { tap(nodes, node, code); };
}

Use clicking(std::vector<unsigned> buttons) {
    return [buttons](FuseEvdevNodes& nodes, const std::string& node) {
        for (unsigned button : buttons) {
            click(nodes, node, button);
        }
    };
}

// Takes a plain function pointer without parameters. Profiles that need a name therefore get small
// wrappers below, and each profile is built only when its test runs.
ProfileCase row(std::string label, EvdevProfile (*profile)(), Use use, Events heard) {
    return {std::move(label), profile, std::move(use), std::move(heard)};
}

EvdevProfile keydKeyboard() {
    return profiles::remapperKeyboard("keyd virtual keyboard");
}
EvdevProfile kmonadKeyboard() {
    return profiles::remapperKeyboard("KMonad output");
}
EvdevProfile kanataKeyboard() {
    return profiles::remapperKeyboard("kanata");
}
// The keyboard profile can be called with or without a name; the wrapper fixes the call without
// one so that it fits row().
EvdevProfile plainKeyboard() {
    return profiles::keyboard();
}

// A key and the receiver's buttons, one after the other.
void typeAndClick(FuseEvdevNodes& nodes, const std::string& node) {
    tap(nodes, node, KEY_A);
    click(nodes, node, BTN_RIGHT);
}

// A physical click of the pad; tapping it makes no button event (libinput makes those).
void clickPad(FuseEvdevNodes& nodes, const std::string& node) {
    // The touch adds nothing to the expected events; "left down" and "left up" come from the
    // button alone.
    touch(nodes, node);
    click(nodes, node, BTN_LEFT);
}

void closeLid(FuseEvdevNodes& nodes, const std::string& node) {
    // Switch events are neither keys nor buttons, so closing and opening the lid must leave only
    // the reference key.
    nodes.send(node, {inputEvent(EV_SW, SW_LID, 1)});
    nodes.send(node, {inputEvent(EV_SW, SW_LID, 0)});
}

// Media keys reach the keyboard tracker, which sounds their presses only.
INSTANTIATE_TEST_SUITE_P(
    Kernel, DeviceProfiles,
    ::testing::Values(
        row("Keyboard", plainKeyboard, pressing(KEY_A), {"down 0", "up 0"}),
        row("Mouse", profiles::mouse, clicking({BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}),
            {"left down", "left up", "right down", "right up"}),
        row("KeyboardAndPointerReceiver", profiles::keyboardAndPointerReceiver, typeAndClick,
            {"down 0", "up 0", "right down", "right up"}),
        row("KeydVirtualKeyboard", keydKeyboard, pressing(KEY_A), {"down 0", "up 0"}),
        row("KmonadVirtualKeyboard", kmonadKeyboard, pressing(KEY_A), {"down 0", "up 0"}),
        row("KanataVirtualKeyboard", kanataKeyboard, pressing(KEY_A), {"down 0", "up 0"}),
        row("VirtualBusKeyboard", profiles::virtualBusKeyboard, pressing(KEY_A),
            {"down 0", "up 0"}),
        row("TouchpadClick", profiles::touchpad, clickPad, {"left down", "left up"}),
        row("Touchscreen", profiles::touchscreen, touch, {}),
        row("PowerButton", profiles::powerButton, pressing(KEY_POWER), {}),
        row("LidSwitch", profiles::lidSwitch, closeLid, {}),
        row("Gamepad", profiles::gamepad, clicking({BTN_SOUTH, BTN_START}), {}),
        row("HeadsetMediaKeys", profiles::headsetMediaKeys, pressing(KEY_PLAYPAUSE),
            {"media down", "media up"})),
    [](const auto& info) { return info.param.label; });

TEST(EvdevOnKernelNodes, ARemapperHoldingTheKeyboardLeavesEachKeyToItsVirtualKeyboard) {
    SKIP_WITHOUT_FUSE();
    FuseEvdevNodes nodes;
    nodes.plug("event0", profiles::keyboard());
    // Set before the reader exists, so it meets a keyboard that is already taken, and the node's
    // events go to the holder alone.
    nodes.holdGrab("event0", true);
    nodes.plug("event1", keydKeyboard());
    EmulatedInput input(nodes);
    input.listen();
    // Keys sent before the reader has the node open would be missed.
    ASSERT_TRUE(nodes.waitForOpenReaders("event0", 1));

    // As the remapper does: the physical key, then the same key from its own keyboard.
    for (unsigned code : {KEY_C, KEY_A}) {
        // Press on both nodes, then release on both. If the physical node were heard as well,
        // "down 8" would appear twice in a row.
        for (int value : {1, 0}) {
            nodes.key("event0", code, value);
            nodes.key("event1", code, value);
        }
    }
    // The remapper stops: the keyboard is heard directly again.
    nodes.holdGrab("event0", false);
    tap(nodes, "event0", KEY_K);
    // Four events come from the virtual keyboard and the last two from the physical one, once its
    // grab is released.
    const Events expected = {"down 8", "up 8", "down 0", "up 0", "down 40", "up 40"};
    EXPECT_EQ(input.waitForEvents(expected.size()), expected);
}

TEST(EvdevOnKernelNodes, CleaningModeGrabsEveryPlainKeyboardAndTellsWhichItCannot) {
    SKIP_WITHOUT_FUSE();
    FuseEvdevNodes nodes;
    nodes.plug("event0", profiles::keyboard());
    nodes.plug("event1", profiles::virtualBusKeyboard());
    nodes.plug("event2", profiles::keyboardAndPointerReceiver());
    nodes.plug("event3", profiles::keyboard("Held Keyboard"));
    nodes.holdGrab("event3", true);
    nodes.plug("event4", profiles::keyboard("Refusing Keyboard"));
    // A failure other than being held elsewhere: the report must carry this error's text and leave
    // heldByAnotherProgram false.
    nodes.refuseGrabs("event4", EFAULT);
    EmulatedInput input(nodes);
    input.listen();

    input.grabKeyboards(true);
    EXPECT_TRUE(nodes.waitForGrab("event0", true));
    EXPECT_TRUE(nodes.waitForGrab("event1", true));
    auto unblocked = input.waitForUnblocked(2);
    ASSERT_EQ(unblocked.size(), 2u);
    // The order of the two reports is not part of the contract, so they are sorted by name before
    // being checked by index.
    std::sort(unblocked.begin(), unblocked.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    EXPECT_EQ(unblocked[0].name, "Held Keyboard");
    EXPECT_TRUE(unblocked[0].heldByAnotherProgram);
    EXPECT_EQ(unblocked[1].name, "Refusing Keyboard");
    EXPECT_FALSE(unblocked[1].heldByAnotherProgram);
    EXPECT_EQ(unblocked[1].detail, std::strerror(EFAULT));
    // Its pointer would freeze with its keys: the receiver is left alone on purpose.
    EXPECT_FALSE(nodes.grabbedByReader("event2"));

    // The refused grab is tried again at every packet, but told once.
    tap(nodes, "event4", KEY_A);
    tap(nodes, "event0", KEY_K);
    // Two taps make four events. The grabbed event0 is still heard by its own reader, as a grab
    // shuts out only the others, and event4 has had its packets by then.
    input.waitForEvents(4);
    // Two reports are already there, so this returns at once; a repeated one would make the size
    // 3.
    EXPECT_EQ(input.waitForUnblocked(2).size(), 2u);

    input.grabKeyboards(false);
    // The grabs must be seen to end before the next session starts, or the waits for a grab could
    // be met by the old one.
    EXPECT_TRUE(nodes.waitForGrab("event0", false));
    EXPECT_TRUE(nodes.waitForGrab("event1", false));
    // The next cleaning session tells again; a keyboard that can be grabbed now is.
    nodes.refuseGrabs("event4", 0);
    input.grabKeyboards(true);
    EXPECT_TRUE(nodes.waitForGrab("event4", true));
    unblocked = input.waitForUnblocked(3);
    ASSERT_EQ(unblocked.size(), 3u);
    // Entries 0 and 1 belong to the first session. The only new one is the keyboard still held,
    // since event4 is now grabbed.
    EXPECT_EQ(unblocked[2].name, "Held Keyboard");
}

TEST(EvdevOnKernelNodes, AfterAnOverflowLostPressesStaySilentAndHeldKeysEndOnce) {
    SKIP_WITHOUT_FUSE();
    FuseEvdevNodes nodes;
    EvdevProfile keyboard = profiles::keyboard();
    // The burst below has 4 + 16 = 20 packets. With the SYN_REPORT that closes each one that is 40
    // events, more than 32, so the queue must overflow.
    keyboard.queueSize = 32;
    nodes.plug("event0", keyboard);
    EmulatedInput input(nodes);
    input.listen();
    ASSERT_TRUE(nodes.waitForOpenReaders("event0", 1));

    nodes.key("event0", KEY_C, 1);
    nodes.key("event0", KEY_E, 1);
    // Both keys must be known as held before the burst, because the test is about how their state
    // is put right afterwards.
    ASSERT_EQ(input.waitForEvents(2), (Events{"down 8", "down 14"}));
    // Faster than the reader reads: A pressed and released, B pressed, C released, and B's
    // repeats; all but the last are lost (SYN_DROPPED).
    std::vector<std::vector<input_event>> burst = {{inputEvent(EV_KEY, KEY_A, 1)},
                                                   {inputEvent(EV_KEY, KEY_A, 0)},
                                                   {inputEvent(EV_KEY, KEY_B, 1)},
                                                   {inputEvent(EV_KEY, KEY_C, 0)}};
    // Value 2 is autorepeat. These packets are only there to fill the queue and leave B down in
    // the kernel's state.
    for (int i = 0; i < 16; ++i) {
        burst.push_back({inputEvent(EV_KEY, KEY_B, 2)});
    }
    nodes.sendBurst("event0", burst);
    // C's release comes from the kernel's state, once the reader caught up with it.
    ASSERT_EQ(input.waitForEvents(3), (Events{"down 8", "down 14", "up 8"}));
    // B is heard neither late nor at its release; E, held throughout, ends once.
    nodes.key("event0", KEY_B, 0);
    // After the resync C is up, E is still down and B is down but was never announced. So B's
    // release gives nothing, E's gives "up 14", and the tap of D closes the sequence.
    nodes.key("event0", KEY_E, 0);
    tap(nodes, "event0", KEY_D);
    const Events expected = {"down 8", "down 14", "up 8", "up 14", "down 2", "up 2"};
    EXPECT_EQ(input.waitForEvents(expected.size()), expected);
}

TEST(EvdevOnKernelNodes, KeyboardsPluggedWhileRunningAreHeardAndOneUnpluggedLeavesNoKeyHeld) {
    SKIP_WITHOUT_FUSE();
    FuseEvdevNodes nodes;
    // Started on an empty folder: listen() must still get its taps, and keyboards are found as
    // they appear.
    EmulatedInput input(nodes);
    input.listen();

    nodes.plug("event5", profiles::keyboard());
    ASSERT_TRUE(nodes.waitForOpenReaders("event5", 1));
    tap(nodes, "event5", KEY_A);
    nodes.key("event5", KEY_LEFTSHIFT, 1);
    // The three events are "down 0", "up 0" and "flags 56": Shift reports a change of flags
    // instead of a key press.
    ASSERT_EQ(input.waitForEvents(3).size(), 3u);
    EXPECT_NE(input.lastFlags() & InputEventFlags::shift, 0u);

    // Unplugged with Shift down: the reader lets go of it (ENODEV) and Shift is up.
    nodes.unplug("event5");
    // Waiting for zero readers makes sure the old node has been dropped before K is typed on the
    // new one; otherwise K could still carry the Shift flag.
    ASSERT_TRUE(nodes.waitForOpenReaders("event5", 0));
    nodes.plug("event6", profiles::keyboard("Second Keyboard"));
    ASSERT_TRUE(nodes.waitForOpenReaders("event6", 1));
    nodes.key("event6", KEY_K, 1);
    // No second "flags 56" is expected: the Shift left down by the unplugged keyboard is cleared
    // without an event, and shows only in the flags of the next key.
    EXPECT_EQ(input.waitForEvents(4), (Events{"down 0", "up 0", "flags 56", "down 40"}));
    EXPECT_EQ(input.lastFlags() & InputEventFlags::shift, 0u);
}

}  // namespace
}  // namespace clatterly::test
