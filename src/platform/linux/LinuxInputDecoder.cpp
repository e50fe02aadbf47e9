/*
 * Translates evdev key codes and button presses into InputEvent values. The role that the key
 * table gives a code picks the branch in decodeKey, and a code without an entry yields nothing.
 * Modifier and Caps Lock presses change the held-key bits, the counters and the lock state. From
 * the counters and the lock state recomputeFlags derives flags_, which is then stamped on key,
 * media and button events alike. Calls therefore have to arrive in the order the input happened,
 * or later events carry the wrong modifiers.
 */
#include "platform/linux/LinuxInputDecoder.h"

#include "platform/linux/LinuxKeyTable.h"

#include <linux/input-event-codes.h>

namespace clatterly {

namespace {

// Picks the counter by reference, so the caller changes the decoder's own member through the
// returned pointer. A flag outside the five cases gives null, and decodeKey dereferences the
// result unchecked. A Modifier row in the key table must therefore carry one of these five flags.
int* counterFor(uint64_t flag, int& shift, int& control, int& option, int& command, int& function) {
    switch (flag) {
        case InputEventFlags::shift:
            return &shift;
        case InputEventFlags::control:
            return &control;
        case InputEventFlags::option:
            return &option;
        case InputEventFlags::command:
            return &command;
        case InputEventFlags::function:
            return &function;
        default:
            return nullptr;
    }
}

}  // namespace

// Rebuilds the flags from the counters instead of toggling bits, because two keys can share one
// flag. With both Shift keys down shift_ is 2; releasing one leaves 1, and the shift flag stays
// set until the other goes up too.
void LinuxInputDecoder::recomputeFlags() {
    flags_ = (capsLock_ ? InputEventFlags::capsLock : 0) |
             (shift_ > 0 ? InputEventFlags::shift : 0) |
             (control_ > 0 ? InputEventFlags::control : 0) |
             (option_ > 0 ? InputEventFlags::option : 0) |
             (command_ > 0 ? InputEventFlags::command : 0) |
             (function_ > 0 ? InputEventFlags::function : 0);
}

std::optional<InputEvent> LinuxInputDecoder::decodeKey(uint16_t linuxCode, KeyState state,
                                                       double timestampMs) {
    const auto mapping = linuxKeyMapping(linuxCode);
    if (!mapping) {
        return std::nullopt;
    }
    InputEvent event;
    event.timestampMs = timestampMs;

    switch (mapping->role) {
        case LinuxKeyMapping::Role::Key:
            event.type = state == KeyState::Up ? InputEventType::keyUp : InputEventType::keyDown;
            event.keyCode = mapping->code;
            // A repeat counts as down: it gives keyDown with both keyIsDown and isRepeat true.
            event.keyIsDown = state != KeyState::Up;
            event.isRepeat = state == KeyState::Repeat;
            break;

        case LinuxKeyMapping::Role::Modifier: {
            // The code has passed the table's KEY_MAX bound by now, so it is a valid index into
            // the bitset.
            const bool held = heldModifiers_.test(linuxCode);
            int* counter =
                counterFor(mapping->flag, shift_, control_, option_, command_, function_);
            if (state == KeyState::Up) {
                // A release without its press (pressed before we listened, or a synthetic
                // release of a key that is not down) changes nothing.
                if (!held) {
                    return std::nullopt;
                }
                heldModifiers_.reset(linuxCode);
                // The held bit and the counter change together, which keeps the counter from
                // falling below zero.
                --*counter;
            } else {
                if (held || state == KeyState::Repeat) {
                    return std::nullopt;  // a held modifier changes nothing
                }
                heldModifiers_.set(linuxCode);
                ++*counter;
            }
            // Has to run before flags_ is copied into the event below: the press of a Shift key
            // already carries the shift flag, and the release of the last one no longer does.
            recomputeFlags();
            event.type = InputEventType::flagsChanged;
            event.keyCode = mapping->code;
            // The true direction, so that a listener that missed the press (it was
            // swallowed, or came before we listened) does not take the release for a press.
            event.keyIsDown = state != KeyState::Up;
            break;
        }

        case LinuxKeyMapping::Role::CapsLock:
            // The lock changes on the press; neither the release nor a repeat changes it.
            if (state == KeyState::Up) {
                // Clearing the bit lets the next press toggle the lock again. Caps Lock uses the
                // held bits but has no counter.
                heldModifiers_.reset(linuxCode);
                return std::nullopt;
            }
            if (heldModifiers_.test(linuxCode) || state == KeyState::Repeat) {
                return std::nullopt;
            }
            heldModifiers_.set(linuxCode);
            capsLock_ = !capsLock_;
            recomputeFlags();
            event.type = InputEventType::flagsChanged;
            event.keyCode = mapping->code;
            event.keyIsDown = true;
            break;

        case LinuxKeyMapping::Role::MediaKey: {
            const int64_t keyState = state == KeyState::Up ? SystemDefinedEvent::keyStateUp
                                                           : SystemDefinedEvent::keyStateDown;
            const int64_t repeat = state == KeyState::Repeat ? SystemDefinedEvent::repeatBit : 0;
            event.type = InputEventType::systemDefined;
            // Media keys have no key code; 0 would read as the volume-up key type.
            event.keyCode = -1;
            event.subtype = SystemDefinedEvent::auxControlButtons;
            // The media key type sits from bit 16 up, the key state from bit 8 and the repeat bit
            // below. Mute, type 7, contributes 7 << 16 = 0x70000.
            event.data1 = (mapping->code << 16) | (keyState << 8) | repeat;
            break;
        }
    }
    event.flags = flags_;
    return event;
}

InputEvent LinuxInputDecoder::decodeButton(MouseButton button, bool pressed,
                                           double timestampMs) const {
    InputEvent event;
    event.timestampMs = timestampMs;
    // Clicks carry the modifiers held on the keyboard, so a Shift-click shows the shift flag.
    event.flags = flags_;
    switch (button) {
        case MouseButton::Left:
            event.type = pressed ? InputEventType::leftMouseDown : InputEventType::leftMouseUp;
            break;
        case MouseButton::Right:
            event.type = pressed ? InputEventType::rightMouseDown : InputEventType::rightMouseUp;
            break;
        case MouseButton::Other:
            event.type = pressed ? InputEventType::otherMouseDown : InputEventType::otherMouseUp;
            break;
    }
    return event;
}

std::optional<MouseButton> LinuxInputDecoder::mouseButtonForLinuxCode(uint16_t linuxCode) {
    switch (linuxCode) {
        case BTN_LEFT:
            return MouseButton::Left;
        case BTN_RIGHT:
            return MouseButton::Right;
        // Middle, side and extra buttons merge into Other, so the code is lost to later stages.
        case BTN_MIDDLE:
        case BTN_SIDE:
        case BTN_EXTRA:
        case BTN_FORWARD:
        case BTN_BACK:
        case BTN_TASK:
            return MouseButton::Other;
        default:
            return std::nullopt;
    }
}

}  // namespace clatterly
