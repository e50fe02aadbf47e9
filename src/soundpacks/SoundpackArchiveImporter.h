#pragma once

#include "base/Result.h"
#include "soundpacks/Soundpack.h"
#include "soundpacks/SoundpackInstallation.h"
#include "soundpacks/SoundpackLocations.h"
#include "soundpacks/ZipExtraction.h"

#include <filesystem>
#include <string>

namespace clatterly {

// An import failure is shown to the user as it is. Errors the import makes itself use
// soundpackErrorDomain with the codes below; failures of the file system and of reading or
// decoding config.json pass on their own domain, code and text.
inline constexpr const char* soundpackErrorDomain = "Clatterly.Soundpack";

enum SoundpackErrorCode : int {
    soundpackErrorUnpackFailed = 1,   // the extractor's error text
    soundpackErrorMissingConfig = 2,  // "The soundpack is missing config.json"
    soundpackErrorNotAnArchive = 3,   // the opened file is not a .clatterly file
    soundpackErrorUnsafePath = 4,     // an unpacked item lies outside the temporary folder
};

// Installs a soundpack archive (a ZIP file with the extension ".clatterly", any letter
// case) or a soundpack folder (a path ending in "/", with its config.json where
// findPackConfig looks; only the pack is copied) into the custom folder, under a folder
// named after the pack's id; an installed folder of the same id is replaced. The archive is
// unpacked (the folder copied) into a private staging folder beside the installed packs,
// which is removed on every path. Synchronous; any thread. Logs nothing: the caller shows the
// error.
Result<Soundpack> importSoundpackArchive(const std::filesystem::path& source,
                                         const SoundpackLocations& locations,
                                         const ZipLimits& limits = {});

// The two halves of every import, for importers that fill the staging folder their own way
// (a Mechvibes conversion): the staging folder (with the leftovers of imports cut short
// removed), then the checks and the install of what was put in it. The pack is the folder of
// the first config.json listFolderTree finds; nothing may lie outside the staging folder.
Result<SoundpackStaging> beginSoundpackImport(const SoundpackLocations& locations);
Result<Soundpack> installStagedSoundpack(const SoundpackStaging& staging);

}  // namespace clatterly
