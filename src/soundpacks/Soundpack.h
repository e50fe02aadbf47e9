#pragma once

#include "base/SoundpackRole.h"
#include "base/Uuid.h"

#include <optional>
#include <string>

namespace clatterly {

// An installed soundpack. `path` is "Soundpacks/<folder>/" for a pack in the custom folder
// and "Resources/Soundpacks/<folder>/" for a built-in pack; soundpackFolderURL resolves it.
// Two records are equal when their ids are.
struct Soundpack {
    Uuid id;
    std::string name;
    std::string brand;
    std::string author;
    std::string category;
    std::string path;

    // The role `category` names; none for a category that is neither.
    std::optional<SoundpackRole> role() const { return soundpackRoleOf(category); }
    bool isMouse() const { return role() == SoundpackRole::Mouse; }

    bool operator==(const Soundpack& other) const { return id == other.id; }
};

}  // namespace clatterly
