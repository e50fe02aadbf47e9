#include "soundpacks/SoundpackManager.h"

#include "base/Log.h"
#include "base/NotificationCenter.h"
#include "engine/SoundLibraryLoader.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "soundpacks/SoundpackLibrary.h"

#include <filesystem>

namespace clatterly {

namespace {

const char* categoryOf(bool keyboard) {
    return keyboard ? "keyboard" : "mouse";
}

std::optional<Soundpack> firstInCategory(const char* category,
                                         const std::vector<Soundpack>& library) {
    std::vector<Soundpack> packs = soundpacksInCategory(category, library);
    if (packs.empty()) {
        return std::nullopt;
    }
    return packs.front();
}

}  // namespace

SoundpackManager::SoundpackManager(SettingsStore& store, NotificationCenter& center,
                                   SoundpackConfigManager& configs, SoundLibraryLoader& loader,
                                   SoundpackLocations locations)
    : store_(store),
      center_(center),
      configs_(configs),
      loader_(loader),
      locations_(std::move(locations)) {
    const std::vector<Soundpack> library = loadAllSoundpacks(locations_);
    choose(Role::Keyboard, library);
    persist(Role::Keyboard);
    choose(Role::Mouse, library);
    persist(Role::Mouse);
}

void SoundpackManager::choose(Role role, const std::vector<Soundpack>& library) {
    const bool keyboard = role == Role::Keyboard;
    const std::optional<std::string> stored =
        store_.stringValue(keyboard ? keyboardSettingsKey : mouseSettingsKey);
    const std::optional<Uuid> id = stored ? Uuid::parse(*stored) : std::nullopt;
    std::optional<Soundpack> chosen = id ? soundpackWithId(*id, library) : std::nullopt;
    if (!chosen) {
        chosen = firstInCategory(categoryOf(keyboard), library);
    }
    current(role) = std::move(chosen);
}

void SoundpackManager::persist(Role role) {
    const char* key = role == Role::Keyboard ? keyboardSettingsKey : mouseSettingsKey;
    if (const std::optional<Soundpack>& pack = current(role)) {
        store_.setString(key, pack->id.toString());
    } else {
        store_.remove(key);
    }
}

// Loads the config of the current pack of the role and has the engine load its sounds:
// keyboard sounds also without a config, mouse sounds only with one.
void SoundpackManager::loadCurrent(Role role) {
    const Soundpack pack = *current(role);
    if (role == Role::Keyboard) {
        configs_.setKeyboardConfig(configs_.loadConfig(pack.path, pack.name));
        loader_.preloadSounds(pack);
        return;
    }
    configs_.setMouseConfig(configs_.loadConfig(pack.path, pack.name));
    if (const auto config = configs_.mouseConfig()) {
        loader_.preloadMouseSounds(pack, *config);
    } else {
        // The mouse plays straight from its library: without a config, the previous pack's
        // clicks would go on sounding for the pack just chosen.
        loader_.clearMouseSounds();
    }
}

void SoundpackManager::activateCurrentSoundpacks() {
    for (const Role role : {Role::Keyboard, Role::Mouse}) {
        if (!current(role)) {
            continue;
        }
        if (isSoundpackAvailable(*current(role))) {
            loadCurrent(role);
        } else {
            reload(role);
        }
    }
}

void SoundpackManager::selectKeyboardSoundpack(const Soundpack& pack) {
    select(Role::Keyboard, pack);
}

void SoundpackManager::selectMouseSoundpack(const Soundpack& pack) {
    select(Role::Mouse, pack);
}

void SoundpackManager::select(Role role, const Soundpack& pack) {
    if (!isSoundpackAvailable(pack)) {
        if (role == Role::Keyboard) {
            engineLog.error("Keyboard soundpack '%s' is no longer available — falling back",
                            pack.name.c_str());
        } else {
            engineLog.error("Mouse soundpack '%s' is no longer available — falling back",
                            pack.name.c_str());
        }
        reload(role);
        return;
    }
    current(role) = pack;
    persist(role);
    loadCurrent(role);
    center_.post(SettingsEngine::settingsDidChange);
}

void SoundpackManager::reloadKeyboardSoundpack() {
    reload(Role::Keyboard);
}

void SoundpackManager::reloadMouseSoundpack() {
    reload(Role::Mouse);
}

void SoundpackManager::reload(Role role) {
    validateSelections();
    if (role == Role::Keyboard) {
        configs_.setKeyboardConfig(std::nullopt);
    } else {
        configs_.setMouseConfig(std::nullopt);
    }
    // A current pack that is still not available stays current but silent.
    if (current(role) && isSoundpackAvailable(*current(role))) {
        loadCurrent(role);
    } else if (role == Role::Keyboard) {
        loader_.clearSounds();
    } else {
        loader_.clearMouseSounds();
    }
    center_.post(SettingsEngine::settingsDidChange);
}

void SoundpackManager::validateSelections() {
    const std::vector<Soundpack> library = loadAllSoundpacks(locations_);
    for (const Role role : {Role::Keyboard, Role::Mouse}) {
        std::optional<Soundpack>& pack = current(role);
        if (pack && !soundpackWithId(pack->id, library)) {
            pack = firstInCategory(categoryOf(role == Role::Keyboard), library);
            persist(role);
        }
    }
}

bool SoundpackManager::isSoundpackAvailable(const Soundpack& pack) const {
    const std::optional<std::filesystem::path> folder = soundpackFolderURL(pack.path, locations_);
    std::error_code error;
    return folder && std::filesystem::exists(*folder, error);
}

}  // namespace clatterly
