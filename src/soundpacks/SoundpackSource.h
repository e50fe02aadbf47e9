#pragma once

#include <filesystem>

namespace clatterly {

// What a path names for an import: a pack's config.json stands for the pack folder it is
// in (the file is what a file chooser or a shell completion picks); anything else is itself.
std::filesystem::path soundpackSource(const std::filesystem::path& path);

// What may be imported, for messages that refuse something else.
inline constexpr const char* importableSoundpacks =
    "a soundpack archive (.clatterly), a soundpack folder, a Mechvibes pack (folder or .zip) "
    "or the config.json in a pack folder";

}  // namespace clatterly
