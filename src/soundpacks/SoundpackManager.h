#pragma once

#include "soundpacks/Soundpack.h"
#include "soundpacks/SoundpackLocations.h"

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
// Main thread only: every operation does its disk work and decoding synchronously and
// returns when the sounds are loaded.
class SoundpackManager {
  public:
    // Runs the start-up choice: the stored pack of each role when it is still installed,
    // otherwise the first pack of the role (or none), persisted at once. Loads nothing and
    // posts nothing; activateCurrentSoundpacks does the loading.
    SoundpackManager(SettingsStore& store, NotificationCenter& center,
                     SoundpackConfigManager& configs, SoundLibraryLoader& loader,
                     SoundpackLocations locations);

    const std::optional<Soundpack>& currentKeyboardSoundpack() const { return keyboard_; }
    const std::optional<Soundpack>& currentMouseSoundpack() const { return mouse_; }

    // Loads the configs and sounds of both current packs; once, at launch.
    void activateCurrentSoundpacks();

    void selectKeyboardSoundpack(const Soundpack& pack);
    void selectMouseSoundpack(const Soundpack& pack);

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
    enum class Role { Keyboard, Mouse };

    std::optional<Soundpack>& current(Role role) {
        return role == Role::Keyboard ? keyboard_ : mouse_;
    }
    void choose(Role role, const std::vector<Soundpack>& library);
    void persist(Role role);
    void loadCurrent(Role role);
    void select(Role role, const Soundpack& pack);
    void reload(Role role);

    SettingsStore& store_;
    NotificationCenter& center_;
    SoundpackConfigManager& configs_;
    SoundLibraryLoader& loader_;
    SoundpackLocations locations_;

    std::optional<Soundpack> keyboard_;
    std::optional<Soundpack> mouse_;
};

}  // namespace clatterly
