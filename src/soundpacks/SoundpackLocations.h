#pragma once

#include <filesystem>
#include <optional>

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

// An import copies a new pack into the custom folder under a name with this prefix before
// it takes its place; such a folder may be incomplete and is never a pack.
inline constexpr const char* incomingSoundpackPrefix = ".clatterly-incoming-";

}  // namespace clatterly
