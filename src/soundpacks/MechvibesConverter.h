#pragma once

#include "base/Result.h"
#include "base/Uuid.h"
#include "soundpacks/MechvibesPack.h"
#include "soundpacks/Soundpack.h"
#include "soundpacks/SoundpackArchiveImporter.h"
#include "soundpacks/SoundpackLocations.h"
#include "soundpacks/ZipExtraction.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace clatterly {

// What a conversion made and what it had to leave out.
struct MechvibesConversion {
    Uuid id;
    std::string name;
    size_t keyCount = 0;                // key names that got a sound
    std::vector<int64_t> skippedCodes;  // codes without a key here (also logged at debug)
    // Sounds left out: missing or unreadable files of a "multi" pack, slices of a "single"
    // pack that lie past the end of its file or hold nothing.
    std::vector<std::string> problems;
};

// Whether a path is something to convert: a .zip file, or a folder whose config.json (at
// the top or in the first sub-folder that has one, see findPackConfig) is a Mechvibes
// config.
bool isMechvibesSource(const std::filesystem::path& source);

// Converts the Mechvibes pack at `source` (a folder, or a ZIP archive holding one at its top
// or in one folder) into a Clatterly pack folder at `outputFolder`, which must not exist
// yet. Sounds are decoded by the engine's reader within its limits and written as stereo
// 16-bit WAV at their own rate: a "single" pack's slices sample-exact into files of their
// own, with a short fade where a cut falls into sound, a "multi" pack's files whole. Every
// file read stays inside the pack folder, is no symbolic link and counts against `limits`,
// and all that is written together stays within `limits.maxTotalBytes`. Fails with one
// line saying what is wrong; `outputFolder` may then hold a partial result for the caller
// to remove. Any thread.
Result<MechvibesConversion> convertMechvibesPack(const std::filesystem::path& source,
                                                 const std::filesystem::path& outputFolder,
                                                 const LinuxKeyCodeTranslator& translate,
                                                 const std::filesystem::path& temporaryDirectory,
                                                 const ZipLimits& limits = {});

// Converts into an import's staging folder and installs from there with the archive
// import's checks (beginSoundpackImport, installStagedSoundpack); an installed
// conversion of the same pack is replaced. Nothing is installed on failure, and no
// temporary folder is left behind. `conversion`, when given, receives what was converted.
Result<Soundpack> importMechvibesPack(const std::filesystem::path& source,
                                      const SoundpackLocations& locations,
                                      const LinuxKeyCodeTranslator& translate,
                                      MechvibesConversion* conversion = nullptr,
                                      const ZipLimits& limits = {});

inline constexpr int soundpackErrorMechvibes = 5;  // a Mechvibes pack that cannot be converted

}  // namespace clatterly
