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

// Removes its path whatever happens; its own errors are ignored.
class RemovedOnExit {
  public:
    explicit RemovedOnExit(fs::path path) : path_(std::move(path)) {}
    RemovedOnExit(const RemovedOnExit&) = delete;
    RemovedOnExit& operator=(const RemovedOnExit&) = delete;
    ~RemovedOnExit() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

Error pathError(const std::string& what, const fs::path& path, int error) {
    return systemError(error, what + " '" + path.string() + "'");
}

// The archive goes to a file only this user can read, because the extractor reads files.
Status writePrivateFile(const fs::path& file, std::string_view bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return pathError("cannot create", file, errno);
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return pathError("cannot write", file, error);
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    return {};
}

bool refusesFlags(int error) {
    return error == EINVAL || error == ENOSYS;
}

// Without rename flags: the old one steps aside first, and comes back on failure.
Status exchangeStepwise(const fs::path& staged, const fs::path& destination) {
    struct stat status {};
    if (::lstat(destination.c_str(), &status) != 0 && errno == ENOENT) {
        // rename never replaces a folder that holds something.
        if (::rename(staged.c_str(), destination.c_str()) != 0) {
            return pathError("cannot move into", destination, errno);
        }
        return {};
    }
    const fs::path aside = destination.parent_path() /
                           (std::string(installFolderPrefix) + "old-" + Uuid::random().toString());
    if (::rename(destination.c_str(), aside.c_str()) != 0) {
        return pathError("cannot replace", destination, errno);
    }
    if (::rename(staged.c_str(), destination.c_str()) != 0) {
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
    if (renameWithFlags(AT_FDCWD, staged.c_str(), AT_FDCWD, destination.c_str(),
                        RENAME_NOREPLACE) == 0) {
        return {};
    }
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
    return exchangeStepwise(staged, destination);
}

Result<SoundpackInstalled> installSoundpackArchiveBytes(std::string_view archiveBytes,
                                                        const Uuid& expectedId,
                                                        const SoundpackLocations& locations,
                                                        const ZipLimits& limits) {
    std::error_code error;
    fs::create_directories(locations.temporaryDirectory, error);
    const RemovedOnExit archive(locations.temporaryDirectory /
                                ("clatterly-" + Uuid::random().toString() + ".zip"));
    if (Status written = writePrivateFile(archive.path(), archiveBytes); !written) {
        return written.error();
    }
    return installSoundpackArchiveFile(archive.path(), expectedId, locations, limits);
}

Result<fs::path> createInstallStagingFolder(const SoundpackLocations& locations) {
    const fs::path customFolder = locations.customFolder();
    std::error_code error;
    fs::create_directories(customFolder, error);
    if (error) {
        return systemError(error, "cannot create folder '" + customFolder.string() + "'");
    }
    const fs::path folder =
        customFolder / (std::string(installFolderPrefix) + Uuid::random().toString());
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return pathError("cannot create folder", folder, errno);
    }
    return folder;
}

Result<SoundpackInstalled> installSoundpackArchiveFile(const fs::path& archive,
                                                       const Uuid& expectedId,
                                                       const SoundpackLocations& locations,
                                                       const ZipLimits& limits) {
    // Unpacked next to the destination, so that taking its place is a rename on one file
    // system.
    auto created = createInstallStagingFolder(locations);
    if (!created) {
        return created.error();
    }
    const fs::path customFolder = locations.customFolder();
    const RemovedOnExit staged(*created);
    std::error_code error;
    auto extracted = extractZipArchive(archive, staged.path(), limits);
    if (!extracted) {
        return extracted.error();
    }

    auto bytes = readSoundpackConfigBytes(staged.path() / "config.json");
    if (!bytes) {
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
    if (config->id != expectedId) {
        return installError("the archive holds the soundpack " + config->id.toString() + ", not " +
                            expectedId.toString());
    }
    // The folder was private while it was being filled; installed packs are plain folders.
    fs::permissions(staged.path(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);

    if (Status exchanged = exchangeIntoPlace(staged.path(), customFolder / expectedId.toString());
        !exchanged) {
        return exchanged.error();
    }
    return SoundpackInstalled{};
}

bool removeCustomSoundpackFolder(std::string_view folderName, const SoundpackLocations& locations) {
    if (folderName.empty() || folderName == "." || folderName == ".." ||
        folderName.find('/') != std::string_view::npos) {
        return false;
    }
    const fs::path target = locations.customFolder() / fs::path(std::string(folderName));
    std::error_code error;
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

void removeLeftoverInstallFolders(const SoundpackLocations& locations) {
    std::error_code error;
    for (fs::directory_iterator it(locations.customFolder(), error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with(installFolderPrefix)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

void removeStagingSoundpackFolders(const SoundpackLocations& locations) {
    std::error_code error;
    std::vector<fs::path> staging;
    for (fs::directory_iterator it(locations.customFolder(), error), end; !error && it != end;
         it.increment(error)) {
        if (isStagingSoundpackFolder(it->path())) {
            staging.push_back(it->path());
        }
    }
    for (const fs::path& folder : staging) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

}  // namespace clatterly
