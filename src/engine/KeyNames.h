#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace clatterly {

struct KeyCodeName {
    int64_t code;
    std::string_view name;
};

// Virtual key code to key name, the vocabulary that keyboard soundpacks key their sound
// lists by. Several codes share a name (the two codes of each function key, the two codes
// of F4).
extern const std::array<KeyCodeName, 114> keyCodeNames;

// The table's name for the code, or "default" for a code it does not hold. The result
// refers to static storage. Any thread.
const std::string& keyNameForKeyCode(int64_t code);

}  // namespace clatterly
