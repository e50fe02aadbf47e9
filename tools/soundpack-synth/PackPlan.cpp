/*
 * Turns a PackPlan into a folder on disk. writePack creates the folder, clears old WAV files,
 * renders and writes the clips one at a time, and writes config.json last, so a failed clip
 * returns before the config is touched. configText takes the file names from the plan's sound
 * lists, not from the clips, so the two must agree.
 */
#include "PackPlan.h"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "WavFile.h"

namespace clatterly::synth {

namespace {

std::string configText(const PackPlan& plan) {
    nlohmann::ordered_json config;
    config["id"] = plan.id;
    config["metadata"] = {{"name", plan.name},
                          {"brand", "Clatterly"},
                          {"author", "Clatterly"},
                          {"category", plan.category},
                          {"supportsKeyUp", true}};
    config["license"] = {{"type", "CC0-1.0"},
                         {"url", "https://creativecommons.org/publicdomain/zero/1.0/"}};
    // Starting from an explicit object makes a plan without sounds give {} instead of null.
    nlohmann::ordered_json sounds = nlohmann::ordered_json::object();
    for (const SoundEntry& entry : plan.sounds) {
        sounds[entry.keyName] = {{"down", entry.down}, {"up", entry.up}};
    }
    config["sounds"] = std::move(sounds);
    return config.dump(2) + "\n";
}

// Only files this tool writes are removed, so anything else a person put there survives.
void removeOldClips(const std::filesystem::path& folder) {
    std::error_code error;
    // With the error_code overload, a folder that cannot be opened gives an end iterator, so the
    // loop is skipped instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".wav") {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

}  // namespace

bool writePack(const PackPlan& plan, const std::filesystem::path& root) {
    const std::filesystem::path folder = root / plan.folder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::cerr << "soundpack-synth: cannot create " << folder << ": " << error.message() << "\n";
        return false;
    }
    // Must come before the loop below, as it would delete the new clips too.
    removeOldClips(folder);

    for (const Clip& clip : plan.clips) {
        Prng prng = Prng::forName(plan.folder + "/" + clip.fileName);
        const std::vector<double> samples = renderClip(clip.spec, prng);
        if (!writeMonoWav(folder / clip.fileName, samples, static_cast<int>(kSampleRate))) {
            std::cerr << "soundpack-synth: cannot write " << (folder / clip.fileName) << "\n";
            return false;
        }
    }

    // Binary mode stops Windows from turning each newline into CR LF, which keeps the bytes equal
    // across platforms.
    std::ofstream config(folder / "config.json", std::ios::binary | std::ios::trunc);
    config << configText(plan);
    if (!config) {
        std::cerr << "soundpack-synth: cannot write " << (folder / "config.json") << "\n";
        return false;
    }
    return true;
}

}  // namespace clatterly::synth
