// The evdev back end on event nodes that behave as the kernel's own (served through FUSE):
// which devices it hears, grabs for cleaning mode, overflowing queues and devices that come
// and go while it runs.
#include "platform/linux/evdev/EvdevInputSource.h"
#include "support/FuseEvdevNodes.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace clatterly::test {
namespace {

namespace Type = InputEventType;
namespace profiles = evdev_profiles;
using Events = std::vector<std::string>;

// Modifiers arrive as flagsChanged and media keys as systemDefined, so a mask of keyDown and keyUp
// alone would miss both.
constexpr uint64_t kKeyMask = inputEventMaskBit(Type::keyDown) | inputEventMaskBit(Type::keyUp) |
                              inputEventMaskBit(Type::flagsChanged) |
                              inputEventMaskBit(Type::systemDefined);
// The middle button has no bit here, which is why the mouse row clicks three buttons but expects
// events from two.
constexpr uint64_t kButtonMask =
    inputEventMaskBit(Type::leftMouseDown) | inputEventMaskBit(Type::leftMouseUp) |
    inputEventMaskBit(Type::rightMouseDown) | inputEventMaskBit(Type::rightMouseUp);
// Virtual key codes of the keys used below.
constexpr int64_t kA = 0, kC = 8, kD = 2, kE = 14, kK = 40;

// Turns an event into a short string, so that a test can compare whole sequences and a failure
// prints readably. The numbers are virtual key codes, not Linux ones: KEY_A reads as "down 0" and
// KEY_K as "down 40". A type without a case still gives a string, so an unexpected event shows up
// in the comparison instead of vanishing.
std::string describe(const InputEvent& event) {
    switch (event.type) {
        case Type::keyDown:
            return "down " + std::to_string(event.keyCode);
        case Type::keyUp:
            return "up " + std::to_string(event.keyCode);
        case Type::flagsChanged:
            return "flags " + std::to_string(event.keyCode);
        case Type::systemDefined:
            // The key state sits in the second-lowest byte of data1: 0x00100A00 masks to 0x0A00
            // and reads as down, while 0x00100B00 masks to 0x0B00 and reads as up.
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
            return "type " + std::to_string(event.type);
    }
}

// Reads emulated nodes through the evdev back end and keeps what its taps receive.
class EmulatedInput {
  public:
    explicit EmulatedInput(FuseEvdevNodes& nodes) : source_(nodes.folder()) {
        source_.setUnblockedKeyboardHandler([this](const UnblockedKeyboard& keyboard) {
            std::lock_guard lock(mutex_);
            unblocked_.push_back(keyboard);
            changed_.notify_all();
        });
    }
    ~EmulatedInput() {
        // The taps must go first. Members are destroyed in reverse order of declaration, so
        // without these resets the event list, the condition variable and the mutex would be gone
        // while the taps could still call into them.
        keyTap_.reset();
        buttonTap_.reset();
    }

    void listen() {
        // Both taps share this callback, so keys and buttons land in one list in the order they
        // are received. An event and its flags are stored under the same lock and keep the same
        // index in their two lists.
        const auto keep = [this](const InputEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(describe(event));
            flags_.push_back(event.flags);
            changed_.notify_all();
            return TapDisposition::Pass;
        };
        // The key tap takes TapOptions::Default because it is also the one asked to grab the
        // keyboard; the button tap merely listens.
        keyTap_ = source_.createTap(kKeyMask, TapOptions::Default, keep);
        buttonTap_ = source_.createTap(kButtonMask, TapOptions::ListenOnly, keep);
        ASSERT_TRUE(keyTap_ && buttonTap_);
    }

    void grabKeyboards(bool grab) { keyTap_->setGrabsKeyboard(grab); }

    // Waits (generously) for `count` events in all.
    Events waitForEvents(size_t count) {
        // The count is a total since listen(), not the number still to come. After 20 seconds the
        // list is returned as it stands, so a missing event appears as a mismatch in the caller's
        // comparison. The list may also be longer than the count.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
        return events_;
    }
    Events events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    uint64_t lastFlags() {
        std::lock_guard lock(mutex_);
        return flags_.empty() ? 0 : flags_.back();
    }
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

// This is a macro because GTEST_SKIP returns from the function it stands in: inside a helper it
// would leave the helper and the test body would run on. It has to come before the nodes are
// created.
#define SKIP_WITHOUT_FUSE()                                        \
    if (const auto reason = FuseEvdevNodes::unavailableReason()) { \
        GTEST_SKIP() << *reason;                                   \
    }

void tap(FuseEvdevNodes& nodes, const std::string& node, unsigned code) {
    nodes.key(node, code, 1);
    nodes.key(node, code, 0);
}

// One device and what one use of it brings to the trackers.
struct ProfileCase {
    std::string label;
    // A function rather than a finished profile, so the profile is built when the test runs and
    // not while the suite is being registered.
    std::function<EvdevProfile()> profile;
    std::function<void(FuseEvdevNodes&, const std::string&)> use;
    // What must arrive ahead of the reference keyboard's key; empty for a device that is to be
    // ignored.
    Events heard;
};

void click(FuseEvdevNodes& nodes, const std::string& node, unsigned button) {
    nodes.emit(node, {inputEvent(EV_KEY, button, 1)});
    nodes.emit(node, {inputEvent(EV_KEY, button, 0)});
}

// One finger down and up again in the kernel's multi-touch protocol: slot 0 receives a tracking id
// (7 here), and setting that id to -1 ends the contact. ABS_X, ABS_Y and BTN_TOUCH carry the same
// touch for single-touch readers. No mouse button is involved.
void touch(FuseEvdevNodes& nodes, const std::string& node) {
    nodes.emit(node, {inputEvent(EV_ABS, ABS_MT_SLOT, 0), inputEvent(EV_ABS, ABS_MT_TRACKING_ID, 7),
                      inputEvent(EV_ABS, ABS_MT_POSITION_X, 100),
                      inputEvent(EV_ABS, ABS_MT_POSITION_Y, 100), inputEvent(EV_KEY, BTN_TOUCH, 1),
                      inputEvent(EV_ABS, ABS_X, 100), inputEvent(EV_ABS, ABS_Y, 100)});
    nodes.emit(node,
               {inputEvent(EV_ABS, ABS_MT_TRACKING_ID, -1), inputEvent(EV_KEY, BTN_TOUCH, 0)});
}

class DeviceProfiles : public ::testing::TestWithParam<ProfileCase> {};

// Silence cannot be waited for, so each device is followed by a key on a second keyboard that is
// known to be heard. For an ignored device the expected list is just "down 40", "up 40"; an event
// that slipped through would stand in front of them and break the comparison without a long
// timeout.
TEST_P(DeviceProfiles, OnlyKeyboardsAndMouseButtonsAreHeard) {
    SKIP_WITHOUT_FUSE();
    const ProfileCase& row = GetParam();
    FuseEvdevNodes nodes;
    // Both nodes are plugged in before the source is built, so the test covers devices present
    // from the start and not hotplugging.
    nodes.plug("event4", row.profile());
    nodes.plug("event9", profiles::keyboard("Reference Keyboard"));
    EmulatedInput input(nodes);
    input.listen();

    row.use(nodes, "event4");
    // The reference keyboard's key comes after everything the device sent.
    tap(nodes, "event9", KEY_K);
    Events expected = row.heard;
    expected.insert(expected.end(), {"down 40", "up 40"});
    EXPECT_EQ(input.waitForEvents(expected.size()), expected);
}

using Use = std::function<void(FuseEvdevNodes&, const std::string&)>;

Use pressing(unsigned code) {
    return [code](FuseEvdevNodes& nodes, const std::string& node) { tap(nodes, node, code); };
}

Use clicking(std::vector<unsigned> buttons) {
    // The buttons are captured by value, since the callable is stored in the test parameter and
    // runs long after the argument is gone.
    return [buttons](FuseEvdevNodes& nodes, const std::string& node) {
        for (unsigned button : buttons) {
            click(nodes, node, button);
        }
    };
}

// Taking a plain function pointer lets the table name a profile function directly, without a
// lambda in each row.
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
    touch(nodes, node);
    // The touch before it sends no button but BTN_TOUCH, so the "left down" and "left up" this row
    // expects come from here.
    click(nodes, node, BTN_LEFT);
}

void closeLid(FuseEvdevNodes& nodes, const std::string& node) {
    // A lid reports a switch (EV_SW) and not a key, so neither tap has anything to receive.
    nodes.emit(node, {inputEvent(EV_SW, SW_LID, 1)});
    nodes.emit(node, {inputEvent(EV_SW, SW_LID, 0)});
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

}  // namespace
}  // namespace clatterly::test
