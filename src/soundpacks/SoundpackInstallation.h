#pragma once

#include "base/Result.h"
#include "base/Uuid.h"
#include "soundpacks/SoundpackLocations.h"
#include "soundpacks/ZipExtraction.h"

#include <stdio.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace clatterly {

struct SoundpackInstalled {};

// A downloaded archive that is no pack, or not the pack it should be: code 1. Failures of the
// file system are errno errors, those of unpacking come from the extractor.
inline constexpr const char* soundpackInstallErrorDomain = "Clatterly.SoundpackInstall";

// Installs a downloaded catalogue archive as the pack `expectedId` in the custom folder.
// The archive is unpacked with the safe extractor into a private folder next to its
// destination; its top level must hold a config.json that decodes and names `expectedId`.
// Only then does the folder take the destination's place, in one atomic exchange with an
// earlier installation, which is removed afterwards. On any failure the custom folder is as
// it was before. Synchronous; main thread.
Result<SoundpackInstalled> installSoundpackArchiveBytes(std::string_view archiveBytes,
                                                        const Uuid& expectedId,
                                                        const SoundpackLocations& locations,
                                                        const ZipLimits& limits = {});
// The same for an archive already in a file (one in a staging folder, say).
Result<SoundpackInstalled> installSoundpackArchiveFile(const std::filesystem::path& archive,
                                                       const Uuid& expectedId,
                                                       const SoundpackLocations& locations,
                                                       const ZipLimits& limits = {});

// Creates a new folder only this user can enter, in the custom folder (so its contents
// move into place on one file system), for a download in progress. Removed by the caller
// when done, or by removeLeftoverInstallFolders at the next start.
Result<std::filesystem::path> createInstallStagingFolder(const SoundpackLocations& locations);

// How a folder is renamed with flags: renameat2's signature.
using RenameWithFlags = int (*)(int, const char*, int, const char*, unsigned int);

// Puts the folder `staged` where `destination` is, in one atomic step where the file system
// can (renameat2 with RENAME_NOREPLACE, then RENAME_EXCHANGE); an earlier installation comes
// back in `staged`'s place for the caller to remove. Where the file system refuses rename
// flags (EINVAL or ENOSYS: FUSE servers without RENAME2, some NFS), an earlier installation
// steps aside first and comes back should the move fail. Tests pass a `renameWithFlags` that
// refuses flags.
Status exchangeIntoPlace(const std::filesystem::path& staged,
                         const std::filesystem::path& destination,
                         RenameWithFlags renameWithFlags = ::renameat2);

// Removes custom folder / `folderName` when that is a direct child of the custom folder. A
// symbolic link there is removed itself, never followed; links inside the folder are removed
// as links. Anything else (an empty name, "..", a name with "/") removes nothing. Errors are
// ignored. Returns whether something was removed.
bool removeCustomSoundpackFolder(std::string_view folderName, const SoundpackLocations& locations);

// Removes the private folders that an install interrupted by a crash left in the custom
// folder.
void removeLeftoverInstallFolders(const SoundpackLocations& locations);

// Removes every staging folder of the custom folder (see isStagingSoundpackFolder): at start,
// before anything imports or installs, whatever is there was left by a crash.
void removeStagingSoundpackFolders(const SoundpackLocations& locations);

}  // namespace clatterly
