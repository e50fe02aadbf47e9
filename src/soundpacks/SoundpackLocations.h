#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace clatterly {

// The folders the soundpack code reads and writes. The application takes them from
// AppPaths; tests point them at a temporary tree.
struct SoundpackLocations {
    // $XDG_DATA_HOME/Clatterly: "Soundpacks/..." paths resolve below it.
    std::filesystem::path supportDirectory;
    // The application's resources; built-in packs live in its "Soundpacks" folder.
    std::optional<std::filesystem::path> resourceDirectory;
    // Where imports unpack before they move into the custom folder.
    std::filesystem::path temporaryDirectory;

    static SoundpackLocations current();

    // The folder of user-installed packs: supportDirectory / "Soundpacks".
    std::filesystem::path customFolder() const { return supportDirectory / "Soundpacks"; }
};

// The custom folder's staging folders, which may be incomplete and are never packs. Every
// install, import and conversion fills a staging folder under the third prefix (see
// SoundpackStaging); the first two are what imports of earlier versions left when a crash
// cut them short: a new pack being copied in, and an installed version stepped aside.
inline constexpr const char* incomingSoundpackPrefix = ".clatterly-incoming-";
inline constexpr const char* replacedSoundpackPrefix = ".clatterly-replaced-";
inline constexpr const char* installSoundpackPrefix = ".clatterly-install-";

// Whether a folder of the custom folder is a staging folder: an import or install under way,
// or one that a crash cut short.
inline bool isStagingSoundpackFolder(const std::filesystem::path& folder) {
    const std::string name = folder.filename().string();
    for (const char* prefix :
         {incomingSoundpackPrefix, replacedSoundpackPrefix, installSoundpackPrefix}) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace clatterly
