#pragma once

#include "base/Result.h"
#include "soundpacks/MechvibesConverter.h"
#include "soundpacks/Soundpack.h"
#include "soundpacks/SoundpackArchiveImporter.h"
#include "soundpacks/SoundpackLocations.h"

#include <filesystem>

namespace clatterly {

// What a path names for an import: a pack's config.json stands for the pack folder it is
// in (the file is what a file chooser or a shell completion picks); anything else is itself.
std::filesystem::path soundpackSource(const std::filesystem::path& path);

// What may be imported, for messages that refuse something else.
inline constexpr const char* importableSoundpacks =
    "a soundpack archive (.clatterly), a soundpack folder, a Mechvibes pack (folder or .zip) "
    "or the config.json in a pack folder";

// What a path handed to an import is (a pack's config.json counts as its folder).
enum class SoundpackSourceKind {
    none,              // nothing to import
    clatterlyArchive,  // a file with the extension ".clatterly", any letter case
    clatterlyFolder,   // a folder whose config.json is not a Mechvibes one
    mechvibes,         // a .zip file, or a folder whose config.json is a Mechvibes one
};

// Tells what `source` is from its extension or its config.json, which is looked for where
// findPackConfig looks: a few file system calls and one small read, however large the folder.
// Any thread.
SoundpackSourceKind soundpackSourceKind(const std::filesystem::path& source);

// Installs what soundpackSourceKind finds at `source` into the custom folder: an archive is
// unpacked, a Clatterly pack folder copied, a Mechvibes pack converted. Fails with one line
// for anything else. `conversion` receives what a Mechvibes conversion made. Any thread.
Result<Soundpack> importSoundpackSource(const std::filesystem::path& source,
                                        const SoundpackLocations& locations,
                                        const LinuxKeyCodeTranslator& translate,
                                        MechvibesConversion* conversion = nullptr);

}  // namespace clatterly
