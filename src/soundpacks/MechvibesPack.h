#pragma once

#include "base/Result.h"
#include "base/Uuid.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clatterly {

// A soundpack in the Mechvibes format: a config.json whose "defines" map libuiohook key
// codes (decimal strings) to a [start_ms, duration_ms] slice of one sound file ("single")
// or to a file of their own ("multi"). Key-up sounds do not exist in this format.
struct MechvibesPack {
    enum class DefineType { Single, Multi };

    struct Slice {
        double startMs = 0;
        double durationMs = 0;
    };

    // One key of "defines": exactly one of slice (single) or file (multi) is set.
    struct Define {
        int64_t code = 0;
        std::optional<Slice> slice;
        std::optional<std::string> file;
    };

    std::string id;
    std::string name;
    std::string author;  // empty when the config names none
    DefineType defineType = DefineType::Single;
    std::string sound;  // the one file of a "single" pack
    bool includesNumpad = false;
    std::vector<Define> defines;  // one per code, in code order; null defines are left out
};

// A Mechvibes pack that could not be decoded or converted: code 1, with one line saying why.
inline constexpr const char* mechvibesErrorDomain = "Clatterly.Mechvibes";
Error mechvibesError(std::string message);

// Decodes a Mechvibes config.json. Fails with one line saying what is wrong: invalid JSON,
// a missing or mistyped member, an unknown "key_define_type", a key that is not a number,
// a slice that is not two non-negative numbers.
Result<MechvibesPack> decodeMechvibesConfig(std::string_view bytes);

// Whether a config.json is a Mechvibes one (it has "defines" and no Clatterly "sounds"),
// so a folder can be told apart from a Clatterly pack before converting it.
bool looksLikeMechvibesConfig(std::string_view bytes);

// Translates a Linux input key code into the virtual key code of the key-name table, as
// the input back ends do it; empty for keys that make no sound.
using LinuxKeyCodeTranslator = std::function<std::optional<int64_t>(uint16_t linuxCode)>;

// The Linux key code of a libuiohook key code: set-1 scan codes of the basic block are
// Linux codes as they are; the E0-prefixed keys come as 0x0E00 + code (0xE000 + code for
// the arrows) and are looked up. Empty for a code without a Linux key.
std::optional<uint16_t> linuxCodeForMechvibesCode(int64_t code);

// The engine's key name of a libuiohook key code, or empty when it has none (the code has
// no Linux key, or its key has no name of its own).
std::optional<std::string> keyNameForMechvibesCode(int64_t code,
                                                   const LinuxKeyCodeTranslator& translate);

// The id a converted pack gets: derived from the Mechvibes id and name alone, so importing
// the same pack again replaces it. A name-based UUID (version 8 layout).
Uuid mechvibesPackUuid(std::string_view id, std::string_view name);

}  // namespace clatterly
