#include "soundpacks/SoundpackArchiveImporter.h"

#include "base/ScratchFolder.h"
#include "base/Uuid.h"
#include "soundpacks/FileBytes.h"
#include "soundpacks/FolderTree.h"
#include "soundpacks/SoundpackConfig.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

Error ownError(int code, std::string message) {
    return Error{soundpackErrorDomain, code, std::move(message)};
}

Error fileSystemError(const std::string& what, const fs::path& path, const std::error_code& error) {
    return systemError(error, what + " '" + path.string() + "'");
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A folder is copied without its symbolic links: nothing the import installs points
// elsewhere, and no link can pull in a tree from outside the folder.
Status copyFolder(const fs::path& source, const fs::path& target) {
    std::error_code error;
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::skip_symlinks, error);
    if (error) {
        return fileSystemError("cannot copy", source, error);
    }
    return {};
}

// Moves a folder; across file systems (a temporary folder on tmpfs) it copies and deletes.
Status moveFolder(const fs::path& source, const fs::path& target) {
    std::error_code error;
    fs::rename(source, target, error);
    if (!error) {
        return {};
    }
    if (error != std::errc::cross_device_link) {
        return fileSystemError("cannot move", source, error);
    }
    if (Status copied = copyFolder(source, target); !copied) {
        std::error_code ignored;
        fs::remove_all(target, ignored);
        return copied;
    }
    fs::remove_all(source, error);
    return {};
}

// What an import cut short (the program killed while copying) left beside the packs.
void removeIncomingLeftovers(const fs::path& customFolder) {
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(customFolder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with(incomingSoundpackPrefix)) {
            leftovers.push_back(it->path());
        }
    }
    for (const fs::path& leftover : leftovers) {
        fs::remove_all(leftover, error);
    }
}

// Puts `folder` in place as customFolder/name. The new version is first moved next to its
// destination under a private name (across file systems that is the copy that may fail);
// only then does an installed version step aside, to come back should the new one not take
// its place. An installed pack is never deleted before its replacement is there.
Status installFolder(const fs::path& folder, const fs::path& customFolder,
                     const std::string& name) {
    const fs::path destination = customFolder / name;
    const fs::path incoming = customFolder / (incomingSoundpackPrefix + Uuid::random().toString());
    if (Status moved = moveFolder(folder, incoming); !moved) {
        return moved;
    }
    std::error_code error;
    std::error_code ignored;
    fs::path aside;
    if (fs::exists(fs::symlink_status(destination, ignored))) {
        aside = customFolder / (replacedSoundpackPrefix + Uuid::random().toString());
        fs::rename(destination, aside, error);
        if (error) {
            fs::remove_all(incoming, ignored);
            return fileSystemError("cannot replace", destination, error);
        }
    }
    fs::rename(incoming, destination, error);
    if (error) {
        if (!aside.empty()) {
            fs::rename(aside, destination, ignored);
        }
        fs::remove_all(incoming, ignored);
        return fileSystemError("cannot move", incoming, error);
    }
    if (!aside.empty()) {
        fs::remove_all(aside, ignored);
    }
    return {};
}

}  // namespace

Result<Soundpack> importSoundpackArchive(const fs::path& source,
                                         const SoundpackLocations& locations,
                                         const ZipLimits& limits) {
    const fs::path customFolder = locations.customFolder();
    std::error_code error;
    fs::create_directories(customFolder, error);
    if (error) {
        return fileSystemError("cannot create folder", customFolder, error);
    }
    removeIncomingLeftovers(customFolder);

    // Private to this user: the shared temporary folder must not let others read or swap
    // what is being unpacked.
    const ScratchFolder temporary(locations.temporaryDirectory, "clatterly-", error);
    if (error) {
        return fileSystemError("cannot create a folder in", locations.temporaryDirectory, error);
    }

    if (source.native().ends_with('/')) {
        const fs::path folder = source.parent_path();
        // The opened folder itself may be a link; the links inside it are skipped.
        const fs::path resolved = fs::canonical(folder, error);
        if (error) {
            return fileSystemError("cannot copy", folder, error);
        }
        // Only the pack is copied, and only once it is known to be there.
        const auto configFile = findPackConfig(resolved);
        if (!configFile) {
            return ownError(soundpackErrorMissingConfig, "The soundpack is missing config.json");
        }
        const fs::path packFolder = configFile->parent_path();
        if (Status copied = copyFolder(packFolder, temporary.path() / packFolder.filename());
            !copied) {
            return copied.error();
        }
    } else {
        if (lowercase(source.extension().string()) != ".clatterly") {
            return ownError(soundpackErrorNotAnArchive, "请选择 .clatterly 音效包文件");
        }
        auto extracted = extractZipArchive(source, temporary.path(), limits);
        if (!extracted) {
            return ownError(soundpackErrorUnpackFailed, extracted.error().message);
        }
    }

    // Nothing may lie outside the temporary folder, whatever the unpacking did.
    std::string base = temporary.path().lexically_normal().string();
    if (!base.ends_with('/')) {
        base += '/';
    }
    const std::vector<fs::path> items = listFolderTree(temporary.path());
    for (const fs::path& item : items) {
        if (!item.lexically_normal().string().starts_with(base)) {
            return ownError(soundpackErrorUnsafePath, "音效包包含不安全的文件路径");
        }
    }

    const auto configFile = std::find_if(items.begin(), items.end(), [](const fs::path& item) {
        return item.filename() == "config.json";
    });
    if (configFile == items.end()) {
        return ownError(soundpackErrorMissingConfig, "The soundpack is missing config.json");
    }
    auto bytes = readSoundpackConfigBytes(*configFile);
    if (!bytes && bytes.error().domain == fileReadErrorDomain &&
        bytes.error().code == fileReadErrorTooLarge) {
        // The size as the file has it now; should it be unreadable, the limit says enough.
        std::error_code sizeError;
        const uintmax_t size = fs::file_size(*configFile, sizeError);
        const std::string sizeText = sizeError
                                         ? "more than " + std::to_string(maxSoundpackConfigBytes)
                                         : std::to_string(size);
        return Error{fileReadErrorDomain, fileReadErrorTooLarge,
                     "The soundpack's config.json is too large (" + sizeText + " bytes; at most " +
                         std::to_string(maxSoundpackConfigBytes) + ")"};
    }
    if (!bytes) {
        return bytes.error();
    }
    auto config = decodeSoundpackConfig(*bytes);
    if (!config) {
        return config.error();
    }

    const std::string idText = config->id.toString();
    if (Status installed = installFolder(configFile->parent_path(), customFolder, idText);
        !installed) {
        return installed.error();
    }
    return Soundpack{config->id,
                     config->metadata.name,
                     config->metadata.brand,
                     config->metadata.author,
                     config->metadata.category,
                     "Soundpacks/" + idText + "/"};
}

}  // namespace clatterly
