#pragma once

#include <optional>
#include <string_view>

namespace clatterly {

// What a pack sounds for: key presses or mouse clicks. Pack configs, the catalogue and the
// command pipe name it with the words "keyboard" and "mouse"; any other category has no role
// and is never offered.
enum class SoundpackRole { Keyboard, Mouse };

// The word a role is written as in files and messages.
constexpr std::string_view soundpackRoleName(SoundpackRole role) {
    return role == SoundpackRole::Mouse ? "mouse" : "keyboard";
}

// The role a category word names, if it names one (exact, case-sensitive match).
constexpr std::optional<SoundpackRole> soundpackRoleOf(std::string_view category) {
    if (category == soundpackRoleName(SoundpackRole::Keyboard)) {
        return SoundpackRole::Keyboard;
    }
    if (category == soundpackRoleName(SoundpackRole::Mouse)) {
        return SoundpackRole::Mouse;
    }
    return std::nullopt;
}

}  // namespace clatterly
