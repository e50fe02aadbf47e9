/*
 * Turns pack folders on disk into Soundpack records and answers queries over lists of them. A scan
 * lists and sorts the folders, decodes each config.json and builds a record whose path is a
 * relative string; soundpackFolderURL turns such a string back into a folder. The prefix of the
 * path carries the origin, "Soundpacks/" for custom and "Resources/Soundpacks/" for built-in
 * packs, so the scan and soundpackFolderURL must change together. The query functions work on the
 * list they are given and do not touch the disk.
 */
#include "soundpacks/SoundpackLibrary.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "soundpacks/FileBytes.h"
#include "soundpacks/SoundpackConfig.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

// The sub-folders of a folder in name order, or the listing error.
Result<std::vector<fs::path>> packFolders(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        return systemError(error);
    }
    std::vector<fs::path> folders;
    // On an error increment turns the iterator into the end iterator, so the loop stops; the check
    // after it then returns the error and drops the partial list.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        // is_directory follows symbolic links, so a link to a folder counts as a pack folder. An
        // entry that cannot be examined is skipped.
        if (std::error_code ignored; fs::is_directory(it->path(), ignored)) {
            folders.push_back(it->path());
        }
    }
    if (error) {
        return systemError(error);
    }
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return folders;
}

// A missing, an unreadable and an undecodable config.json all give the same empty result.
std::optional<SoundpackConfig> readPackConfig(const fs::path& folder) {
    auto bytes = readSoundpackConfigBytes(folder / "config.json");
    if (!bytes) {
        return std::nullopt;
    }
    auto config = decodeSoundpackConfig(*bytes);
    if (!config) {
        return std::nullopt;
    }
    return std::move(config).value();
}

Soundpack makeSoundpack(const SoundpackConfig& config, std::string path) {
    return Soundpack{config.id,
                     config.metadata.name,
                     config.metadata.brand,
                     config.metadata.author,
                     config.metadata.category,
                     std::move(path)};
}

// "/Soundpacks/A/" becomes "Soundpacks/A", and a text of slashes alone becomes empty. The leading
// slash matters to the caller: joining a folder with an absolute path would discard the folder.
// The result is a view into the caller's text.
std::string_view trimSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

SoundpackLocations SoundpackLocations::current() {
    return SoundpackLocations{AppPaths::supportDirectory(), AppPaths::resourceDirectory(),
                              AppPaths::temporaryDirectory()};
}

std::vector<Soundpack> loadAllSoundpacks(const SoundpackLocations& locations) {
    std::vector<Soundpack> result;
    std::unordered_set<Uuid> customIds;

    const fs::path customFolder = locations.customFolder();
    // Without this check a custom folder that does not exist yet would be logged as a failure to
    // list it.
    if (std::error_code error; fs::exists(customFolder, error)) {
        auto folders = packFolders(customFolder);
        if (!folders) {
            engineLog.error("Failed to load soundpacks: %s", folders.error().message.c_str());
        } else {
            for (const fs::path& folder : *folders) {
                if (isStagingSoundpackFolder(folder)) {
                    continue;
                }
                if (auto config = readPackConfig(folder)) {
                    // Ids are collected only from packs that decode, so a broken custom folder
                    // does not hide the built-in pack with the same id. Two custom folders with
                    // one id both stay in the list.
                    customIds.insert(config->id);
                    result.push_back(
                        makeSoundpack(*config, "Soundpacks/" + folder.filename().string() + "/"));
                }
            }
        }
    }

    if (!locations.resourceDirectory) {
        return result;
    }
    const fs::path builtInFolder = *locations.resourceDirectory / "Soundpacks";
    if (std::error_code error; !fs::exists(builtInFolder, error)) {
        return result;
    }
    auto folders = packFolders(builtInFolder);
    // The custom packs found so far are still returned when the built-in folder cannot be listed.
    if (!folders) {
        return result;
    }
    for (const fs::path& folder : *folders) {
        auto config = readPackConfig(folder);
        if (config && !customIds.contains(config->id)) {
            result.push_back(
                makeSoundpack(*config, "Resources/Soundpacks/" + folder.filename().string() + "/"));
        }
    }
    return result;
}

std::vector<Soundpack> loadAllSoundpacks() {
    return loadAllSoundpacks(SoundpackLocations::current());
}

std::vector<Soundpack> soundpacksInCategory(std::string_view category,
                                            const std::vector<Soundpack>& list) {
    std::vector<Soundpack> result;
    std::copy_if(list.begin(), list.end(), std::back_inserter(result),
                 [&](const Soundpack& pack) { return pack.category == category; });
    return result;
}

// Returns a copy, so the result stays valid after the list is gone.
std::optional<Soundpack> soundpackWithId(const Uuid& id, const std::vector<Soundpack>& list) {
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const Soundpack& pack) { return pack.id == id; });
    if (it == list.end()) {
        return std::nullopt;
    }
    return *it;
}

std::vector<std::string> brandsInCategory(std::string_view category,
                                          const std::vector<Soundpack>& list) {
    // The set drops repeated brands and sorts the rest in one go.
    std::set<std::string> brands;
    for (const Soundpack& pack : list) {
        if (pack.category == category) {
            brands.insert(pack.brand);
        }
    }
    return {brands.begin(), brands.end()};
}

std::optional<fs::path> soundpackFolderURL(std::string_view path,
                                           const SoundpackLocations& locations) {
    // Tested before any trimming, so only a path that begins with exactly this prefix goes to the
    // support folder; "/Soundpacks/A/" is looked up in the resources.
    if (path.starts_with("Soundpacks/")) {
        return locations.supportDirectory / trimSlashes(path);
    }
    if (!locations.resourceDirectory) {
        return std::nullopt;
    }
    // Trimmed first, so that a leading slash cannot hide the prefix: "/Resources/Soundpacks/A/"
    // becomes "Resources/Soundpacks/A" and then "Soundpacks/A".
    std::string_view relative = trimSlashes(path);
    if (relative.starts_with("Resources/")) {
        relative.remove_prefix(std::string_view("Resources/").size());
    }
    return *locations.resourceDirectory / relative;
}

}  // namespace clatterly
