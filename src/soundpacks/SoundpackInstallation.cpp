/*
 * Moves soundpack folders into the custom folder by rename and deletes folders from it. An install
 * makes a staging folder, unpacks into it, checks config.json and its id, widens the permissions
 * and only then exchanges the folders, so a failed check leaves an installed pack untouched. After
 * an exchange the earlier version sits under the staging name, where the cleanup of the
 * ScratchFolder disposes of it. The removal functions work on one named pack or on the folders
 * whose names carry a staging prefix.
 */
#include "soundpacks/SoundpackInstallation.h"

#include "soundpacks/FileBytes.h"
#include "soundpacks/SoundpackConfig.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view installFolderPrefix = installSoundpackPrefix;

Error installError(std::string message) {
    return {soundpackInstallErrorDomain, 1, std::move(message)};
}

Error pathError(const std::string& what, const fs::path& path, int error) {
    return systemError(error, what + " '" + path.string() + "'");
}

Error fileSystemError(const std::string& what, const fs::path& path, const std::error_code& error) {
    return systemError(error, what + " '" + path.string() + "'");
}

// Removes the custom folder's sub-folders whose names `isLeftover` accepts; errors are
// ignored.
template <class Predicate>
void removeCustomFolders(const SoundpackLocations& locations, Predicate isLeftover) {
    std::error_code error;
    // Paths are gathered first and deleted afterwards, because it is unspecified whether a
    // directory_iterator still reports entries that are removed while it walks the folder.
    std::vector<fs::path> leftovers;
    // A missing custom folder sets `error` and the loop body never runs. A listing error midway
    // ends the loop, and what was found until then is still removed.
    for (fs::directory_iterator it(locations.customFolder(), error), end; !error && it != end;
         it.increment(error)) {
        if (isLeftover(it->path())) {
            leftovers.push_back(it->path());
        }
    }
    for (const fs::path& folder : leftovers) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

// With these two errors the flags themselves were refused, so a plain rename may still work. Other
// errors would meet a plain rename as well, so callers report them.
bool refusesFlags(int error) {
    return error == EINVAL || error == ENOSYS;
}

// Without rename flags: the old one steps aside first, and comes back on failure.
Status exchangeStepwise(const fs::path& staged, const fs::path& destination) {
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link counts as present even when its target
    // is gone. An error other than ENOENT falls through to the rename below, which then reports
    // the failure.
    if (::lstat(destination.c_str(), &status) != 0 && errno == ENOENT) {
        // rename never replaces a folder that holds something.
        if (::rename(staged.c_str(), destination.c_str()) != 0) {
            return pathError("cannot move into", destination, errno);
        }
        return {};
    }
    // A sibling of the destination, so the rename stays within one folder. The staging prefix
    // keeps loadAllSoundpacks from listing the old version as a pack while it stands here.
    const fs::path aside = destination.parent_path() /
                           (std::string(installFolderPrefix) + "old-" + Uuid::random().toString());
    if (::rename(destination.c_str(), aside.c_str()) != 0) {
        return pathError("cannot replace", destination, errno);
    }
    if (::rename(staged.c_str(), destination.c_str()) != 0) {
        // Saved before the rename back, which may overwrite errno.
        const int error = errno;
        ::rename(aside.c_str(), destination.c_str());
        return pathError("cannot move into", destination, error);
    }
    ::rename(aside.c_str(), staged.c_str());
    return {};
}

}  // namespace

Status exchangeIntoPlace(const fs::path& staged, const fs::path& destination,
                         RenameWithFlags renameWithFlags) {
    // Trying the move without replacement first tells a new install from a replacement in the same
    // step, so nothing can appear at the destination between a check and the move.
    if (renameWithFlags(AT_FDCWD, staged.c_str(), AT_FDCWD, destination.c_str(),
                        RENAME_NOREPLACE) == 0) {
        return {};
    }
    // Something is already there, so the two folders trade names. RENAME_EXCHANGE needs both to
    // exist, which is why it cannot serve a first install.
    if (errno == EEXIST) {
        if (renameWithFlags(AT_FDCWD, staged.c_str(), AT_FDCWD, destination.c_str(),
                            RENAME_EXCHANGE) == 0) {
            return {};
        }
        if (!refusesFlags(errno)) {
            return pathError("cannot replace", destination, errno);
        }
    } else if (!refusesFlags(errno)) {
        return pathError("cannot move into", destination, errno);
    }
    // Reached when either call refuses its flags, since a file system may accept one flag and not
    // the other.
    return exchangeStepwise(staged, destination);
}

Result<SoundpackStaging> SoundpackStaging::create(const SoundpackLocations& locations) {
    fs::path customFolder = locations.customFolder();
    std::error_code error;
    // A folder that already exists is no error here: create_directories then returns false and
    // leaves `error` clear.
    fs::create_directories(customFolder, error);
    if (error) {
        return fileSystemError("cannot create folder", customFolder, error);
    }
    ScratchFolder folder(customFolder, installSoundpackPrefix, error);
    if (error) {
        return fileSystemError("cannot create a folder in", customFolder, error);
    }
    return SoundpackStaging(std::move(folder), std::move(customFolder));
}

Status SoundpackStaging::install(const fs::path& packFolder, const std::string& name) const {
    return exchangeIntoPlace(packFolder, customFolder_ / name);
}

Result<SoundpackInstalled> installSoundpackArchiveFile(const fs::path& archive,
                                                       const Uuid& expectedId,
                                                       const SoundpackLocations& locations,
                                                       const ZipLimits& limits) {
    auto staging = SoundpackStaging::create(locations);
    if (!staging) {
        return staging.error();
    }
    // A reference into `staging`, which must therefore live until the install is done. The path
    // stays the same across the exchange, but afterwards it names the earlier version.
    const fs::path& staged = staging->folder();
    std::error_code error;
    auto extracted = extractZipArchive(archive, staged, limits);
    if (!extracted) {
        return extracted.error();
    }

    auto bytes = readSoundpackConfigBytes(staged / "config.json");
    if (!bytes) {
        // A file over the size limit gets its own message; other read failures are reported as a
        // missing config.json.
        if (bytes.error().domain == fileReadErrorDomain &&
            bytes.error().code == fileReadErrorTooLarge) {
            return installError("The soundpack's config.json is too large");
        }
        return installError("The soundpack is missing config.json");
    }
    auto config = decodeSoundpackConfig(*bytes);
    if (!config) {
        return installError("config.json: " + config.error().message);
    }
    // An archive that holds pack A but was requested as pack B stops here, before the folder named
    // after B is touched.
    if (config->id != expectedId) {
        return installError("the archive holds the soundpack " + config->id.toString() + ", not " +
                            expectedId.toString());
    }
    // The folder was private while it was being filled; installed packs are plain folders.
    fs::permissions(staged,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);

    // The folder is named after the id, so installing the same pack again meets its own earlier
    // folder and replaces it.
    if (Status installed = staging->install(staged, expectedId.toString()); !installed) {
        return installed.error();
    }
    return SoundpackInstalled{};
}

bool removeCustomSoundpackFolder(std::string_view folderName, const SoundpackLocations& locations) {
    // An empty name or "." would make the target the custom folder itself, and ".." the support
    // folder, so remove_all would take far more than one pack.
    if (folderName.empty() || folderName == "." || folderName == ".." ||
        folderName.find('/') != std::string_view::npos) {
        return false;
    }
    const fs::path target = locations.customFolder() / fs::path(std::string(folderName));
    std::error_code error;
    // Does not follow a link, so one whose target is gone is still found and can be removed.
    const fs::file_status status = fs::symlink_status(target, error);
    if (error || !fs::exists(status)) {
        return false;
    }
    if (fs::is_symlink(status)) {
        return fs::remove(target, error);
    }
    // remove_all removes the links it meets as links; it never descends through them.
    return fs::remove_all(target, error) > 0;
}

// Goes by the name alone and cannot tell an abandoned folder from one that a SoundpackStaging is
// filling now, so it must not run while an install is under way. The same holds for
// removeStagingSoundpackFolders.
void removeLeftoverInstallFolders(const SoundpackLocations& locations) {
    removeCustomFolders(locations, [](const fs::path& folder) {
        return folder.filename().string().starts_with(installFolderPrefix);
    });
}

void removeIncomingSoundpackFolders(const SoundpackLocations& locations) {
    removeCustomFolders(locations, [](const fs::path& folder) {
        return folder.filename().string().starts_with(incomingSoundpackPrefix);
    });
}

void removeStagingSoundpackFolders(const SoundpackLocations& locations) {
    removeCustomFolders(locations, &isStagingSoundpackFolder);
}

}  // namespace clatterly
