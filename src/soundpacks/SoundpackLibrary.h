#pragma once

#include "soundpacks/Soundpack.h"
#include "soundpacks/SoundpackLocations.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clatterly {

// Scans the custom folder, then the built-in folder, and returns one record per pack folder
// whose config.json decodes: the custom packs first, then the built-in packs that no custom
// pack hides by id. Each part is in folder-name order, so the result does not depend on the
// file system. Bad packs are left out silently; only a failure to list the existing custom
// folder is logged. Keeps no state; any thread.
std::vector<Soundpack> loadAllSoundpacks(const SoundpackLocations& locations);
std::vector<Soundpack> loadAllSoundpacks();

// The packs whose category is exactly `category`, in list order.
std::vector<Soundpack> soundpacksInCategory(std::string_view category,
                                            const std::vector<Soundpack>& list);

// The first pack with the id, if any.
std::optional<Soundpack> soundpackWithId(const Uuid& id, const std::vector<Soundpack>& list);

// The brands of the packs of a category, each once, in ascending byte order.
std::vector<std::string> brandsInCategory(std::string_view category,
                                          const std::vector<Soundpack>& list);

// The folder a pack path designates: below the support folder for "Soundpacks/..." paths,
// in the resources (without a leading "Resources/") for every other path; none when there
// are no resources.
std::optional<std::filesystem::path> soundpackFolderURL(std::string_view path,
                                                        const SoundpackLocations& locations);

}  // namespace clatterly
