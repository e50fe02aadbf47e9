#pragma once

#include "engine/SoundLibraries.h"
#include "soundpacks/SoundpackConfig.h"
#include "soundpacks/SoundpackLocations.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clatterly {

// The decoded configs of the current keyboard and mouse packs. The main thread replaces
// them; playback requests on pool threads read them. Each config is held as one immutable
// snapshot, so a reader always sees a whole config, old or new.
class SoundpackConfigManager {
  public:
    SoundpackConfigManager(SoundLibraries& libraries, SoundpackLocations locations);

    std::shared_ptr<const SoundpackConfig> keyboardConfig() const;
    std::shared_ptr<const SoundpackConfig> mouseConfig() const;

    // Main thread only.
    void setKeyboardConfig(std::optional<SoundpackConfig> config);
    void setMouseConfig(std::optional<SoundpackConfig> config);

    // Reads and decodes the config.json of the pack at `path` ("Soundpacks/<folder>/" or
    // "Resources/Soundpacks/<folder>/"), trying in order the support folder + path, the
    // resources + path without "Resources/", and the resources + path. Logs the outcome
    // (category "engine") and returns none on failure. Main thread.
    std::optional<SoundpackConfig> loadConfig(const std::string& path,
                                              const std::string& name) const;

    // The candidate files for a key of the current keyboard config, filtered by the names
    // the engine's keyboard library holds (no filter while that library is empty); nothing
    // while no keyboard config is loaded. Takes one snapshot of each. Any thread; called by
    // playback requests on the user-interactive pool.
    std::vector<std::string> soundFilesForKey(const std::string& keyName, bool isUp) const;

  private:
    SoundLibraries& libraries_;
    SoundpackLocations locations_;

    mutable std::mutex mutex_;
    std::shared_ptr<const SoundpackConfig> keyboardConfig_;
    std::shared_ptr<const SoundpackConfig> mouseConfig_;
};

}  // namespace clatterly
