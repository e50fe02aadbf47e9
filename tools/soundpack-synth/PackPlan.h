#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Synth.h"

namespace clatterly::synth {

// One generated audio file of a pack.
struct Clip {
    std::string fileName;
    ClipSpec spec;
};

// The down and up lists of one member of the config's "sounds".
struct SoundEntry {
    std::string keyName;
    std::vector<std::string> down;
    std::vector<std::string> up;
};

// Everything needed to write one pack folder: its identity, its clips and its key lists.
struct PackPlan {
    std::string folder;
    std::string id;  // upper-case canonical UUID, fixed so the pack keeps its identity
    std::string name;
    std::string category;  // "keyboard" or "mouse"
    std::vector<Clip> clips;
    std::vector<SoundEntry> sounds;  // written in this order
};

// Writes the folder `root`/`plan.folder` with config.json and one WAV file per clip,
// replacing the WAV files a previous run left there. Returns false on any write failure.
bool writePack(const PackPlan& plan, const std::filesystem::path& root);

}  // namespace clatterly::synth
