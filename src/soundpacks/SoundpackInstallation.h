#pragma once

#include "base/Result.h"
#include "base/ScratchFolder.h"
#include "base/Uuid.h"
#include "soundpacks/SoundpackLocations.h"
#include "soundpacks/ZipExtraction.h"

#include <stdio.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace clatterly {

// A downloaded archive that is no pack, or not the pack it should be: code 1. Failures of the
// file system are errno errors, those of unpacking come from the extractor.
inline constexpr const char* soundpackInstallErrorDomain = "Clatterly.SoundpackInstall";

struct SoundpackInstalled {};

// A pack on its way into the custom folder: a folder only this user can enter, made in the
// custom folder itself so that taking an installed pack's place is one rename on one file
// system. The caller fills it (unpacks, copies, converts into it), then puts the pack in
// place with install(). Whatever is still in it when the object goes (an unfinished pack, or
// the version a new one replaced) goes with it; what a crash leaves is removed at the next
// start (removeStagingSoundpackFolders). Every install, import and conversion goes through
// one of these. Any thread; one object, one thread.
class SoundpackStaging {
  public:
    // Makes the custom folder when it is missing, then the staging folder in it.
    static Result<SoundpackStaging> create(const SoundpackLocations& locations);

    const std::filesystem::path& folder() const { return folder_.path(); }

    // Puts `packFolder` (the staging folder itself or a folder in it) in place as the custom
    // folder's `name`, replacing an installed folder of that name (see exchangeIntoPlace); the
    // replaced version stays behind in the staging folder and goes with it.
    Status install(const std::filesystem::path& packFolder, const std::string& name) const;

  private:
    SoundpackStaging(ScratchFolder folder, std::filesystem::path customFolder)
        : folder_(std::move(folder)), customFolder_(std::move(customFolder)) {}

    ScratchFolder folder_;
    std::filesystem::path customFolder_;
};

// Installs a downloaded catalogue archive file as the pack `expectedId` in the custom folder.
// The archive is unpacked with the safe extractor into a staging folder; its top level must
// hold a config.json that decodes and names `expectedId`. Only then does the folder take the
// destination's place, in one atomic exchange with an earlier installation, which is removed
// afterwards. On any failure the custom folder is as it was before. Synchronous; main thread.
Result<SoundpackInstalled> installSoundpackArchiveFile(const std::filesystem::path& archive,
                                                       const Uuid& expectedId,
                                                       const SoundpackLocations& locations,
                                                       const ZipLimits& limits = {});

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

// Removes what an import of an earlier version, cut short by a crash, left in the custom
// folder under incomingSoundpackPrefix.
void removeIncomingSoundpackFolders(const SoundpackLocations& locations);

// Removes every staging folder of the custom folder (see isStagingSoundpackFolder): at start,
// before anything imports or installs, whatever is there was left by a crash.
void removeStagingSoundpackFolders(const SoundpackLocations& locations);

}  // namespace clatterly
