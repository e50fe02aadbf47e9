/*
 * Holds the decoded pack configs behind one mutex as shared pointers to constant objects, and
 * finds and decodes a pack's config.json on disk. Loading and setting are separate: loadConfig
 * returns a config without touching the held ones, so a config takes effect when a caller hands it
 * to a setter. The setters build the new object before they lock and then swap pointers, which
 * keeps the wait for readers short. A key lookup copies the keyboard pointer under the lock and
 * does the rest of its work without it.
 */
#include "soundpacks/SoundpackConfigManager.h"

#include "base/Log.h"
#include "soundpacks/FileBytes.h"
#include "soundpacks/SoundFilesForKey.h"

#include <filesystem>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

// An empty optional becomes a null pointer, which readers take as "no config loaded".
std::shared_ptr<const SoundpackConfig> snapshot(std::optional<SoundpackConfig> config) {
    if (!config) {
        return nullptr;
    }
    return std::make_shared<const SoundpackConfig>(std::move(*config));
}

}  // namespace

SoundpackConfigManager::SoundpackConfigManager(SoundLibraries& libraries,
                                               SoundpackLocations locations)
    : libraries_(libraries), locations_(std::move(locations)) {}

std::shared_ptr<const SoundpackConfig> SoundpackConfigManager::keyboardConfig() const {
    std::lock_guard lock(mutex_);
    return keyboardConfig_;
}

std::shared_ptr<const SoundpackConfig> SoundpackConfigManager::mouseConfig() const {
    std::lock_guard lock(mutex_);
    return mouseConfig_;
}

void SoundpackConfigManager::setKeyboardConfig(std::optional<SoundpackConfig> config) {
    auto replacement = snapshot(std::move(config));
    // The old snapshot dies here, outside the lock, unless a reader still holds it.
    std::lock_guard lock(mutex_);
    keyboardConfig_.swap(replacement);
}

void SoundpackConfigManager::setMouseConfig(std::optional<SoundpackConfig> config) {
    // Declared ahead of the lock, as in setKeyboardConfig: locals are destroyed in reverse order,
    // so the mutex is free again before the old config goes.
    auto replacement = snapshot(std::move(config));
    std::lock_guard lock(mutex_);
    mouseConfig_.swap(replacement);
}

std::optional<SoundpackConfig> SoundpackConfigManager::loadConfig(const std::string& path,
                                                                  const std::string& name) const {
    const std::string_view resourcesPrefix = "Resources/";
    // "Resources/Soundpacks/A/" becomes "Soundpacks/A/". A path without the prefix is kept whole,
    // and both resource candidates below are then the same file.
    const std::string relative =
        path.starts_with(resourcesPrefix) ? path.substr(resourcesPrefix.size()) : path;
    std::vector<fs::path> candidates{locations_.supportDirectory / path / "config.json"};
    if (locations_.resourceDirectory) {
        candidates.push_back(*locations_.resourceDirectory / relative / "config.json");
        candidates.push_back(*locations_.resourceDirectory / path / "config.json");
    }
    // Points into `candidates`, which must not grow from here on or the pointer would dangle.
    const fs::path* found = nullptr;
    for (const fs::path& candidate : candidates) {
        // The first existing file wins for good: if it then fails to read or decode, the later
        // candidates are not tried.
        if (std::error_code error; fs::exists(candidate, error)) {
            found = &candidate;
            break;
        }
    }
    if (found == nullptr) {
        engineLog.error("Config not found for soundpack: '%s'", name.c_str());
        return std::nullopt;
    }
    auto bytes = readSoundpackConfigBytes(*found);
    if (!bytes) {
        engineLog.error("Failed to decode SoundpackConfig for '%s': %s", name.c_str(),
                        bytes.error().message.c_str());
        return std::nullopt;
    }
    auto config = decodeSoundpackConfig(*bytes);
    if (!config) {
        engineLog.error("Failed to decode SoundpackConfig for '%s': %s", name.c_str(),
                        config.error().message.c_str());
        return std::nullopt;
    }
    engineLog.info("Loaded config for soundpack: '%s'", name.c_str());
    return std::move(config).value();
}

std::vector<std::string> SoundpackConfigManager::soundFilesForKey(const std::string& keyName,
                                                                  bool isUp) const {
    const std::shared_ptr<const SoundpackConfig> config = keyboardConfig();
    if (!config) {
        return {};
    }
    // Held until the return, so the library stays alive for the filter even if another one is
    // installed meanwhile.
    const std::shared_ptr<const SoundLibrary> library = libraries_.keyboard();
    AvailableNames available;
    if (library && !library->empty()) {
        // Captures the local pointer by reference, so the filter must not outlive this call.
        available = [&library](const std::string& name) { return library->contains(name); };
    }
    return clatterly::soundFilesForKey(*config, keyName, isUp, available);
}

}  // namespace clatterly
