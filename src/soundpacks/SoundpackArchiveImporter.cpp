#include "soundpacks/SoundpackArchiveImporter.h"

#include "soundpacks/FileBytes.h"
#include "soundpacks/FolderTree.h"
#include "soundpacks/SoundpackConfig.h"

#include <algorithm>
#include <cctype>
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

}  // namespace

Result<SoundpackStaging> beginSoundpackImport(const SoundpackLocations& locations) {
    auto staging = SoundpackStaging::create(locations);
    if (!staging) {
        return staging.error();
    }
    removeIncomingSoundpackFolders(locations);
    return std::move(staging).value();
}

Result<Soundpack> installStagedSoundpack(const SoundpackStaging& staging) {
    // Nothing may lie outside the staging folder, whatever the unpacking did.
    std::string base = staging.folder().lexically_normal().string();
    if (!base.ends_with('/')) {
        base += '/';
    }
    const std::vector<fs::path> items = listFolderTree(staging.folder());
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
    if (Status installed = staging.install(configFile->parent_path(), idText); !installed) {
        return installed.error();
    }
    return Soundpack{config->id,
                     config->metadata.name,
                     config->metadata.brand,
                     config->metadata.author,
                     config->metadata.category,
                     "Soundpacks/" + idText + "/"};
}

Result<Soundpack> importSoundpackArchive(const fs::path& source,
                                         const SoundpackLocations& locations,
                                         const ZipLimits& limits) {
    auto staging = beginSoundpackImport(locations);
    if (!staging) {
        return staging.error();
    }
    const fs::path& unpacked = staging->folder();
    std::error_code error;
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
        // The staging folder lies in the user's data folder: a pack folder around it would be
        // copied into itself.
        const fs::path staged = fs::weakly_canonical(unpacked, error);
        if (!error &&
            std::mismatch(packFolder.begin(), packFolder.end(), staged.begin(), staged.end())
                    .first == packFolder.end()) {
            return ownError(soundpackErrorUnpackFailed,
                            "cannot copy '" + packFolder.string() + "' into itself");
        }
        if (Status copied = copyFolder(packFolder, unpacked / packFolder.filename()); !copied) {
            return copied.error();
        }
    } else {
        if (lowercase(source.extension().string()) != ".clatterly") {
            return ownError(soundpackErrorNotAnArchive, "请选择 .clatterly 音效包文件");
        }
        auto extracted = extractZipArchive(source, unpacked, limits);
        if (!extracted) {
            return ownError(soundpackErrorUnpackFailed, extracted.error().message);
        }
    }

    return installStagedSoundpack(*staging);
}

}  // namespace clatterly
