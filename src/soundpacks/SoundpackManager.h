#pragma once

#include "base/LifetimeGuard.h"
#include "base/SerialQueue.h"
#include "soundpacks/Soundpack.h"
#include "soundpacks/SoundpackConfig.h"
#include "soundpacks/SoundpackLocations.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace clatterly {

class NotificationCenter;
class SettingsStore;
class SoundLibraryLoader;
class SoundpackConfigManager;

// The current keyboard and mouse soundpacks, persisted by id under
// "currentKeyboardSoundpack" and "currentMouseSoundpack" (canonical upper-case UUID text).
// Making a pack current checks that its folder is still there, records and persists it,
// loads its config, has the engine load its sounds and posts "settingsDidChange"; a pack
// that has gone falls back to the first pack of its role in the library.
//
// Main thread only. The choice is recorded, persisted and its config read before an
// operation returns; decoding the sounds runs on a background sequence, one load after
// another, so that neither the interface nor quitting waits for a large pack. Until a load
// ends, the previous pack of the role keeps sounding with its own config; then the new
// config and library are swapped in on the main thread, and what the operation still has
// to do follows there, in the order the operations were called: the "Preloaded" line, then
// the "settingsDidChange" post, then the caller's `whenLoaded`. A newer load of a role stops
// the decoding of older ones (their swap is skipped, their posts still come), and
// destroying the manager stops every load.
class SoundpackManager {
  public:
    // Runs the start-up choice: the stored pack of each role when it is still installed,
    // otherwise the first pack of the role (or none), persisted at once. Loads nothing and
    // posts nothing; activateCurrentSoundpacks does the loading.
    SoundpackManager(SettingsStore& store, NotificationCenter& center,
                     SoundpackConfigManager& configs, SoundLibraryLoader& loader,
                     SoundpackLocations locations);
    ~SoundpackManager();

    SoundpackManager(const SoundpackManager&) = delete;
    SoundpackManager& operator=(const SoundpackManager&) = delete;

    const std::optional<Soundpack>& currentKeyboardSoundpack() const { return keyboard_; }
    const std::optional<Soundpack>& currentMouseSoundpack() const { return mouse_; }

    // Loads the configs and sounds of both current packs; once, at launch.
    void activateCurrentSoundpacks();

    // `whenLoaded` runs on the main queue once the pack's sounds are in (or its load gave
    // way to a newer one), after "settingsDidChange".
    void selectKeyboardSoundpack(const Soundpack& pack, std::function<void()> whenLoaded = {});
    void selectMouseSoundpack(const Soundpack& pack, std::function<void()> whenLoaded = {});

    // Re-validate the current choice against the library, then load its config and sounds
    // again; posts "settingsDidChange".
    void reloadKeyboardSoundpack();
    void reloadMouseSoundpack();

    // Replaces a current pack that the library no longer holds by the first pack of its
    // role (or none). Never picks a pack where there was none.
    void validateSelections();

    // Whether the pack's folder exists.
    bool isSoundpackAvailable(const Soundpack& pack) const;

    static constexpr const char* keyboardSettingsKey = "currentKeyboardSoundpack";
    static constexpr const char* mouseSettingsKey = "currentMouseSoundpack";

  private:
    std::optional<Soundpack>& current(SoundpackRole role) {
        return role == SoundpackRole::Keyboard ? keyboard_ : mouse_;
    }
    void choose(SoundpackRole role, const std::vector<Soundpack>& library);
    void persist(SoundpackRole role);
    void loadCurrent(SoundpackRole role, std::function<void()> whenLoaded);
    void load(SoundpackRole role, std::optional<Soundpack> pack,
              std::optional<SoundpackConfig> config, std::function<void()> whenLoaded);
    void select(SoundpackRole role, const Soundpack& pack, std::function<void()> whenLoaded);
    void reload(SoundpackRole role, std::function<void()> whenLoaded);
    std::function<void()> announce(std::function<void()> whenLoaded);

    SettingsStore& store_;
    NotificationCenter& center_;
    SoundpackConfigManager& configs_;
    SoundLibraryLoader& loader_;
    SoundpackLocations locations_;

    std::optional<Soundpack> keyboard_;
    std::optional<Soundpack> mouse_;

    // Raised when a newer load of the role starts.
    std::shared_ptr<std::atomic<bool>> keyboardLoadSuperseded_;
    std::shared_ptr<std::atomic<bool>> mouseLoadSuperseded_;
    LifetimeGuard lifetime_;
    // Last, so it goes first: no load runs once the members it reaches are gone.
    SerialQueue loads_;
};

}  // namespace clatterly
