#include "soundpacks/SoundFilesForKey.h"

#include <set>

namespace clatterly {

namespace {

const std::vector<std::string>& directionList(const KeySound& sound, bool isUp) {
    return isUp ? sound.up : sound.down;
}

std::vector<std::string> candidateFiles(const SoundpackConfig& config, const std::string& keyName,
                                        bool isUp, const AvailableNames& availableNames) {
    const auto it = config.sounds.find(keyName);
    if (it == config.sounds.end()) {
        return {};
    }
    const std::vector<std::string>& list = directionList(it->second, isUp);
    if (!availableNames) {
        return list;
    }
    std::vector<std::string> kept;
    for (const std::string& name : list) {
        if (availableNames(name)) {
            kept.push_back(name);
        }
    }
    return kept;
}

}  // namespace

std::vector<std::string> soundFilesForKey(const SoundpackConfig& config, const std::string& keyName,
                                          bool isUp, const AvailableNames& availableNames) {
    if (auto own = candidateFiles(config, keyName, isUp, availableNames); !own.empty()) {
        return own;
    }
    if (keyName != "default") {
        if (auto fallback = candidateFiles(config, "default", isUp, availableNames);
            !fallback.empty()) {
            return fallback;
        }
    }
    // std::string compares as unsigned bytes: code-point order for UTF-8 names.
    std::set<std::string> everyFile;
    for (const auto& [name, sound] : config.sounds) {
        for (const std::string& file : directionList(sound, isUp)) {
            if (!availableNames || availableNames(file)) {
                everyFile.insert(file);
            }
        }
    }
    if (everyFile.empty()) {
        return {};
    }
    auto chosen = everyFile.begin();
    std::advance(chosen, static_cast<std::ptrdiff_t>(stableKeyHash(keyName) % everyFile.size()));
    return {*chosen};
}

uint64_t stableKeyHash(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash % 0x7fffffffffffffffULL;
}

}  // namespace clatterly
