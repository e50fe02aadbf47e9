/*
 * Maps virtual key codes to the names that soundpacks use. A constant table holds the pairs, and
 * the first lookup copies them into a hash map that later lookups read without a lock. A lookup
 * returns a reference to a stored string, so it makes no copy per keystroke.
 */
#include "engine/KeyNames.h"

#include <unordered_map>

namespace clatterly {

// Codes follow no numeric order (23 is "5", 22 is "6"), so each pair has to be looked up, not
// derived from its neighbours. The array size must grow with the rows, here and in the header: too
// small does not compile, while too large leaves trailing entries with code 0 and an empty name.
const std::array<KeyCodeName, 114> keyCodeNames = {{
    // Digits.
    {18, "1"},
    {19, "2"},
    {20, "3"},
    {21, "4"},
    {23, "5"},
    {22, "6"},
    {26, "7"},
    {28, "8"},
    {25, "9"},
    {29, "0"},
    // Numeric keypad.
    {83, "numpad1"},
    {84, "numpad2"},
    {85, "numpad3"},
    {86, "numpad4"},
    {87, "numpad5"},
    {88, "numpad6"},
    {89, "numpad7"},
    {91, "numpad8"},
    {92, "numpad9"},
    {82, "numpad0"},
    {67, "numpadMultiply"},
    {75, "numpadDivide"},
    {69, "numpadAdd"},
    {78, "numpadSubtract"},
    {81, "numpadEqual"},
    {65, "numpadDecimal"},
    {71, "numLock"},
    {76, "numpadEnter"},
    // Letters.
    {12, "q"},
    {13, "w"},
    {14, "e"},
    {15, "r"},
    {17, "t"},
    {16, "y"},
    {32, "u"},
    {34, "i"},
    {31, "o"},
    {35, "p"},
    {0, "a"},
    {1, "s"},
    {2, "d"},
    {3, "f"},
    {5, "g"},
    {4, "h"},
    {38, "j"},
    {40, "k"},
    {37, "l"},
    {6, "z"},
    {7, "x"},
    {8, "c"},
    {9, "v"},
    {11, "b"},
    {45, "n"},
    {46, "m"},
    // Punctuation.
    {24, "="},
    {27, "-"},
    {33, "["},
    {30, "]"},
    {41, ";"},
    {39, "'"},
    {43, ","},
    {47, "."},
    {44, "/"},
    {42, "\\"},
    {50, "`"},
    // Editing and whitespace; "delete" is the forward-delete key.
    {48, "tab"},
    {49, "space"},
    {51, "backspace"},
    {53, "esc"},
    {36, "enter"},
    {115, "home"},
    {119, "end"},
    {116, "pageUp"},
    {121, "pageDown"},
    {117, "delete"},
    // Modifiers.
    {57, "capsLock"},
    {59, "ctrlLeft"},
    {62, "ctrlRight"},
    {63, "fn"},
    {54, "metaRight"},
    {55, "metaLeft"},
    {56, "shiftLeft"},
    {60, "shiftRight"},
    {58, "altLeft"},
    {61, "altRight"},
    // Arrows.
    {123, "arrowLeft"},
    {124, "arrowRight"},
    {125, "arrowDown"},
    {126, "arrowUp"},
    // Function keys by their standard codes.
    {122, "f1"},
    {120, "f2"},
    {99, "f3"},
    {118, "f4"},
    {96, "f5"},
    {97, "f6"},
    {98, "f7"},
    {100, "f8"},
    {101, "f9"},
    {109, "f10"},
    {103, "f11"},
    {111, "f12"},
    // The same row on keyboards with printed special functions.
    {145, "f1"},
    {144, "f2"},
    {160, "f3"},
    {131, "f4"},
    {130, "f4"},
    {176, "f5"},
    {177, "f6"},
    {180, "f7"},
    {179, "f8"},
    {178, "f9"},
    {173, "f10"},
    {174, "f11"},
    {175, "f12"},
}};

const std::string& keyNameForKeyCode(int64_t code) {
    // Built once; the strings live as long as the process, so callers may keep references.
    static const auto* const names = [] {
        // Allocated and not deleted, so no destructor takes the map away at exit. The static
        // initializer runs once even when several threads make the first call together.
        auto* map = new std::unordered_map<int64_t, std::string>();
        for (const auto& entry : keyCodeNames) {
            // emplace keeps the first row if a code is ever listed twice.
            map->emplace(entry.code, std::string(entry.name));
        }
        return map;
    }();
    static const std::string fallback = "default";
    // find does not insert, unlike operator[], so concurrent lookups leave the map unchanged. Code
    // 8 gives "c", 122 and 145 both give "f1", and 10, which has no row, gives "default".
    auto it = names->find(code);
    // Both branches are const std::string lvalues, so the result is a reference to stored text and
    // not to a temporary.
    return it == names->end() ? fallback : it->second;
}

}  // namespace clatterly
