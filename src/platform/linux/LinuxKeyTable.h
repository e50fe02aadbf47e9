#pragma once

#include <cstdint>
#include <optional>

namespace clatterly {

// What a Linux input key code (linux/input-event-codes.h) becomes for the trackers.
struct LinuxKeyMapping {
    enum class Role {
        Key,       // key down / key up with `code` as the virtual key code
        Modifier,  // flags-changed with `code`; `flag` is its InputEventFlags bit
        CapsLock,  // flags-changed with `code` on each press; toggles the Caps Lock flag
        MediaKey,  // system-defined event; `code` is the media key type
    };
    Role role;
    int64_t code;
    uint64_t flag = 0;
};

// The one translation table from Linux key codes to the virtual key codes of the key-name
// table (A -> 0, left Shift -> 56, F1 -> 122 ...) and to media key types. No value for keys
// that make no sound (buttons, unknown keys).
std::optional<LinuxKeyMapping> linuxKeyMapping(uint16_t linuxCode);

}  // namespace clatterly
