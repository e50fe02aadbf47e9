#pragma once

#include "platform/InputSource.h"

#include <bitset>
#include <cstdint>
#include <optional>

namespace clatterly {

enum class MouseButton { Left, Right, Other };

// Key states as evdev numbers them (the value of an EV_KEY record).
enum class KeyState { Up = 0, Down = 1, Repeat = 2 };

// Turns Linux key codes and button presses into the events the trackers see: ordinary keys
// into key down/up (auto-repeat as further key downs), modifier keys into flags-changed
// events carrying the flags in effect after the change, Caps Lock into one flags-changed
// event per press, media keys into system-defined events. Keeps the modifier state of all
// keyboards together, as the desktop does. Every key and flags-changed event carries the
// key's true direction and repeat state (InputEvent::keyIsDown, isRepeat). Used on one
// reader thread; never allocates.
class LinuxInputDecoder {
  public:
    std::optional<InputEvent> decodeKey(uint16_t linuxCode, KeyState state, double timestampMs);
    InputEvent decodeButton(MouseButton button, bool pressed, double timestampMs) const;

    // The mouse button of an evdev BTN_* code, if it is one.
    static std::optional<MouseButton> mouseButtonForLinuxCode(uint16_t linuxCode);

    uint64_t flags() const { return flags_; }

  private:
    void recomputeFlags();

    std::bitset<0x300> heldModifiers_;
    int shift_ = 0, control_ = 0, option_ = 0, command_ = 0, function_ = 0;
    bool capsLock_ = false;
    uint64_t flags_ = 0;
};

}  // namespace clatterly
