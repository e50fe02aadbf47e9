/*
 * Translates a key combination between ShortcutModifier bits, the InputEventFlags bits of an event
 * and modifier names in JSON. The conversions walk one shared table, so both directions agree on
 * every modifier. fromJson yields a complete shortcut or nothing.
 */
#include "control/Shortcut.h"

#include "platform/InputSource.h"

#include <nlohmann/json.hpp>

namespace clatterly {

namespace {

struct ModifierName {
    uint8_t modifier;
    uint64_t flag;
    const char* name;
};

// Row order is also the order in which toJson writes the names: a set of Shift and Control comes
// out as "control", "shift".
constexpr ModifierName kModifiers[] = {
    {controlModifier, InputEventFlags::control, "control"},
    {optionModifier, InputEventFlags::option, "option"},
    {shiftModifier, InputEventFlags::shift, "shift"},
    {commandModifier, InputEventFlags::command, "command"},
};

}  // namespace

uint64_t Shortcut::eventFlags() const {
    uint64_t flags = 0;
    for (const auto& m : kModifiers) {
        if (modifiers & m.modifier) {
            flags |= m.flag;
        }
    }
    return flags;
}

bool Shortcut::matches(int64_t eventKeyCode, uint64_t flags) const {
    // XOR leaves the bits in which the two sets differ, and the mask drops those that do not
    // count. A Control shortcut pressed with Caps Lock on still matches; with Shift added it does
    // not.
    return eventKeyCode == keyCode &&
           ((eventFlags() ^ flags) & InputEventFlags::shortcutModifiers) == 0;
}

uint8_t Shortcut::modifiersFromEventFlags(uint64_t flags) {
    uint8_t modifiers = 0;
    for (const auto& m : kModifiers) {
        if (flags & m.flag) {
            modifiers |= m.modifier;
        }
    }
    return modifiers;
}

nlohmann::json Shortcut::toJson() const {
    nlohmann::json names = nlohmann::json::array();
    for (const auto& m : kModifiers) {
        if (modifiers & m.modifier) {
            names.push_back(m.name);
        }
    }
    return {{"keyCode", keyCode}, {"modifiers", names}};
}

std::optional<Shortcut> Shortcut::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto code = value.find("keyCode");
    const auto names = value.find("modifiers");
    if (code == value.end() || !code->is_number_integer() || names == value.end() ||
        !names->is_array()) {
        return std::nullopt;
    }
    Shortcut shortcut;
    shortcut.keyCode = code->get<int64_t>();
    // An empty list is accepted and means no modifiers; a repeated name sets the same bit again.
    for (const auto& name : *names) {
        bool known = false;
        for (const auto& m : kModifiers) {
            if (name.is_string() && name.get<std::string>() == m.name) {
                shortcut.modifiers |= m.modifier;
                known = true;
            }
        }
        // One unknown or non-string entry rejects the whole value, since skipping it would give a
        // combination with fewer modifiers than were stored.
        if (!known) {
            return std::nullopt;
        }
    }
    return shortcut;
}

}  // namespace clatterly
