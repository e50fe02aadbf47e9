#pragma once

#include "base/Result.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace clatterly {

// A file refused for its size; the other failures are errno errors.
inline constexpr const char* fileReadErrorDomain = "Clatterly.FileRead";
inline constexpr int fileReadErrorTooLarge = 1;

// The whole content of a file, or why it could not be read. A file larger than `maxBytes`
// is refused before its content is read (and while reading, should it grow meanwhile).
Result<std::string> readFileBytes(const std::filesystem::path& file, size_t maxBytes);

// What a soundpack's config.json may take. Real configs are a few kilobytes; a pack that
// lists twenty thousand files stays well below.
inline constexpr size_t maxSoundpackConfigBytes = size_t{1} << 20;

// A pack's config.json, within maxSoundpackConfigBytes.
inline Result<std::string> readSoundpackConfigBytes(const std::filesystem::path& file) {
    return readFileBytes(file, maxSoundpackConfigBytes);
}

}  // namespace clatterly
