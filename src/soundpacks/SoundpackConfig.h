#pragma once

#include "base/Result.h"
#include "base/SoundpackRole.h"
#include "base/Uuid.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace clatterly {

struct SoundpackConfigMetadata {
    std::string name;
    std::string brand;
    std::string author;
    // A role's name (see SoundpackRole); any other value is kept but never offered.
    std::string category{soundpackRoleName(SoundpackRole::Keyboard)};
    bool supportsKeyUp = false;
};

struct License {
    std::string type;
    std::string url;
};

// The files of one key (or mouse button): a name is either the file name or its path
// relative to the pack folder. Lists keep their order and duplicates.
struct KeySound {
    std::vector<std::string> down;
    std::vector<std::string> up;
};

// One decoded config.json. A plain immutable value, freely copied between threads.
struct SoundpackConfig {
    Uuid id;
    SoundpackConfigMetadata metadata;
    License license;
    std::map<std::string, KeySound> sounds;
};

// A config.json that did not decode: code 1, with a message fit for a log line.
inline constexpr const char* soundpackConfigErrorDomain = "Clatterly.SoundpackConfig";

// Decodes the bytes of a config.json. The file decodes as a whole or not at all:
// - "id", "metadata" (with "name", "brand", "author"), "license" (with "type", "url") and
//   "sounds" (every entry an object with "down" and "up" arrays of strings) are required;
//   missing, null or of another JSON type fails the file;
// - "metadata"/"category" (default "keyboard") and "metadata"/"supportsKeyUp" (default
//   false) fall back only when absent or null; another type fails the file;
// - "id" must be a UUID in 8-4-4-4-12 form, either letter case;
// - unknown members are ignored at every level.
// A JSON object that names a member twice keeps the last occurrence: every JSON reader of
// Clatterly (the settings store included) follows this one rule.
Result<SoundpackConfig> decodeSoundpackConfig(std::string_view bytes);

}  // namespace clatterly
