#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace clatterly {

// The names of the two global shortcuts. Neither has a default combination.
namespace ShortcutName {
inline constexpr const char* toggleClatterly = "toggleClatterly";
inline constexpr const char* toggleCleaningMode = "toggleCleaningMode";
}  // namespace ShortcutName

enum ShortcutModifier : uint8_t {
    shiftModifier = 1 << 0,
    controlModifier = 1 << 1,
    optionModifier = 1 << 2,
    commandModifier = 1 << 3,
};

// A key combination: a virtual key code and a set of ShortcutModifier bits.
struct Shortcut {
    int64_t keyCode = 0;
    uint8_t modifiers = 0;

    bool operator==(const Shortcut&) const = default;

    // The event-flag bits (InputEventFlags) of the modifier set.
    uint64_t eventFlags() const;

    // The same key, and the same set of Shift, Control, Option and Command in `flags`; Caps
    // Lock, Fn and other flag bits do not matter.
    bool matches(int64_t eventKeyCode, uint64_t flags) const;

    static uint8_t modifiersFromEventFlags(uint64_t flags);

    // {"keyCode": 8, "modifiers": ["control", "option"]}; no value for anything else.
    nlohmann::json toJson() const;
    static std::optional<Shortcut> fromJson(const nlohmann::json& value);
};

}  // namespace clatterly
