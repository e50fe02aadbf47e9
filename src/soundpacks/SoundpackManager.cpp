/*
 * Keeps one current soundpack for the keyboard and one for the mouse, stores their ids in the
 * settings and has their sounds loaded. Selecting a pack stores it and reads its config at once,
 * decodes its sounds on the load sequence, then returns to the main queue to install config and
 * library and post the change. Each role shares a flag with its newest load, so a newer load stops
 * an older one and its result is dropped. A pack whose folder is gone leads to reload, which first
 * checks both selections against a fresh scan. The constructor only chooses packs;
 * activateCurrentSoundpacks loads them.
 */
#include "soundpacks/SoundpackManager.h"

#include "base/Log.h"
#include "base/MainThread.h"
#include "base/NotificationCenter.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundLibraryLoader.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "soundpacks/SoundpackLibrary.h"

#include <filesystem>

namespace clatterly {

namespace {

// loadAllSoundpacks lists custom packs ahead of built-in ones, so with such a list a custom pack
// of the role is preferred.
std::optional<Soundpack> firstInRole(SoundpackRole role, const std::vector<Soundpack>& library) {
    std::vector<Soundpack> packs = soundpacksInCategory(soundpackRoleName(role), library);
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
      locations_(std::move(locations)),
      loads_(center.dispatcher()) {
    // One scan serves both roles. Each choice is written back at once, so the id of a pack that is
    // no longer installed does not stay in the store.
    const std::vector<Soundpack> library = loadAllSoundpacks(locations_);
    choose(SoundpackRole::Keyboard, library);
    persist(SoundpackRole::Keyboard);
    choose(SoundpackRole::Mouse, library);
    persist(SoundpackRole::Mouse);
}

// No stored value, text that is no id and an id missing from the library all end the same way: the
// first pack of the role is taken, and without one the role stays empty. A stored id is looked up
// in the whole library, so its category is not checked.
void SoundpackManager::choose(SoundpackRole role, const std::vector<Soundpack>& library) {
    const bool keyboard = role == SoundpackRole::Keyboard;
    const std::optional<std::string> stored =
        store_.stringValue(keyboard ? keyboardSettingsKey : mouseSettingsKey);
    const std::optional<Uuid> id = stored ? Uuid::parse(*stored) : std::nullopt;
    std::optional<Soundpack> chosen = id ? soundpackWithId(*id, library) : std::nullopt;
    if (!chosen) {
        chosen = firstInRole(role, library);
    }
    current(role) = std::move(chosen);
}

void SoundpackManager::persist(SoundpackRole role) {
    const char* key = role == SoundpackRole::Keyboard ? keyboardSettingsKey : mouseSettingsKey;
    if (const std::optional<Soundpack>& pack = current(role)) {
        store_.setString(key, pack->id.toString());
    } else {
        // With no pack the key is removed, so the next start finds no stored value rather than an
        // outdated id.
        store_.remove(key);
    }
}

SoundpackManager::~SoundpackManager() {
    // Done before the members are destroyed: completions that run on the main queue after this
    // find the guard ended and skip their work, `whenLoaded` included.
    lifetime_.invalidate();
}

// Loads the config of the current pack of the role and has the engine load its sounds:
// keyboard sounds also without a config, mouse sounds only with one.
void SoundpackManager::loadCurrent(SoundpackRole role, std::function<void()> whenLoaded) {
    // The role must have a pack, since dereferencing an empty optional is undefined; both callers
    // check or set it first.
    const Soundpack pack = *current(role);
    std::optional<SoundpackConfig> config = configs_.loadConfig(pack.path, pack.name);
    load(role, pack, std::move(config), std::move(whenLoaded));
}

// Decodes the pack's sounds on the load sequence, then swaps config and library in on the
// main queue and runs `whenLoaded`. Without a pack (or, for the mouse, without a config)
// the role's sounds are cleared, still in turn, so that an older load never lands after it.
void SoundpackManager::load(SoundpackRole role, std::optional<Soundpack> pack,
                            std::optional<SoundpackConfig> config,
                            std::function<void()> whenLoaded) {
    const bool keyboard = role == SoundpackRole::Keyboard;
    auto& latest = keyboard ? keyboardLoadSuperseded_ : mouseLoadSuperseded_;
    if (latest) {
        // Tells the role's earlier load to give up. Keyboard and mouse have separate flags, so a
        // load of one never cancels the other.
        latest->store(true);
    }
    // A new flag for each load: clearing and reusing the old one would let the superseded load go
    // on.
    auto superseded = std::make_shared<std::atomic<bool>>(false);
    latest = superseded;

    auto sharedConfig = config ? std::make_shared<const SoundpackConfig>(std::move(*config))
                               : std::shared_ptr<const SoundpackConfig>();
    // Read once on the calling thread, so the whole load keeps to one rate.
    const double sampleRate = loader_.sampleRate();
    Dispatcher& dispatcher = center_.dispatcher();
    SoundLibraryLoader& loader = loader_;
    // True once a newer load of the role has begun or the load sequence has raised its own flag.
    // The loader gets it too, to ask while it decodes.
    const StopRequested stop = [superseded, quitting = loads_.stopFlag()] {
        return superseded->load() || quitting->load();
    };
    // Only `loader` is used off the main thread; `this` is reached on the main queue, through
    // the lifetime guard.
    loads_.async([this, keyboard, pack = std::move(pack), sharedConfig, sampleRate, stop,
                  superseded, &dispatcher, &loader, whenLoaded = std::move(whenLoaded),
                  guard = lifetime_.handle()]() mutable {
        // Null in both means there is nothing to install. An empty library is a real result: it
        // replaces the role's sounds with silence.
        std::shared_ptr<const SoundLibrary> keys;
        std::shared_ptr<const MouseSoundLibrary> clicks;
        if (stop()) {
            // Given way before it began: nothing to decode.
        } else if (keyboard) {
            keys = pack ? loader.loadKeyboardLibrary(*pack, sampleRate, stop)
                        : std::make_shared<const SoundLibrary>();
        } else {
            clicks = pack && sharedConfig
                         ? loader.loadMouseLibrary(*pack, *sharedConfig, sampleRate, stop)
                         : std::make_shared<const MouseSoundLibrary>();
        }
        dispatcher.asyncMain([this, keyboard, keys, clicks, sharedConfig, superseded, guard,
                              whenLoaded = std::move(whenLoaded)] {
            LifetimeGuard::runIfAlive(guard, [&] {
                // Asked again on the main queue, where newer loads begin: a load superseded after
                // its decoding would otherwise put the older pack's sounds in until the newer one
                // lands.
                if (!superseded->load() && (keys || clicks)) {
                    std::optional<SoundpackConfig> installed;
                    if (sharedConfig) {
                        // Copied because the setters take the config by value and the shared
                        // object is constant.
                        installed = *sharedConfig;
                    }
                    if (keyboard) {
                        configs_.setKeyboardConfig(std::move(installed));
                        loader_.installKeyboardLibrary(keys);
                    } else {
                        configs_.setMouseConfig(std::move(installed));
                        loader_.installMouseLibrary(clicks);
                    }
                }
                // Runs for a superseded load as well, so its caller is not left waiting; the
                // sounds in use may then be those of another pack.
                if (whenLoaded) {
                    whenLoaded();
                }
            });
        });
    });
}

// What a select or reload does once its sounds are in: announce the change, then let the
// caller go on.
std::function<void()> SoundpackManager::announce(std::function<void()> whenLoaded) {
    // Holds a bare `this`, which works because load calls the function only inside runIfAlive.
    return [this, whenLoaded = std::move(whenLoaded)] {
        center_.post(SettingsEngine::settingsDidChange);
        if (whenLoaded) {
            whenLoaded();
        }
    };
}

void SoundpackManager::activateCurrentSoundpacks() {
    assertMainThread(center_.dispatcher());
    for (const SoundpackRole role : {SoundpackRole::Keyboard, SoundpackRole::Mouse}) {
        if (!current(role)) {
            continue;
        }
        // A pack that is present loads without a settingsDidChange post. A missing one goes
        // through reload, which may pick another pack and therefore announces. That reload
        // validates both roles, so when the keyboard pack is missing, the mouse turn already sees
        // its corrected selection.
        if (isSoundpackAvailable(*current(role))) {
            loadCurrent(role, {});
        } else {
            reload(role, {});
        }
    }
}

void SoundpackManager::selectKeyboardSoundpack(const Soundpack& pack,
                                               std::function<void()> whenLoaded) {
    assertMainThread(center_.dispatcher());
    select(SoundpackRole::Keyboard, pack, std::move(whenLoaded));
}

void SoundpackManager::selectMouseSoundpack(const Soundpack& pack,
                                            std::function<void()> whenLoaded) {
    assertMainThread(center_.dispatcher());
    select(SoundpackRole::Mouse, pack, std::move(whenLoaded));
}

void SoundpackManager::select(SoundpackRole role, const Soundpack& pack,
                              std::function<void()> whenLoaded) {
    // Checked before anything changes: a missing pack is neither made current nor stored, and
    // reload works from the selection held until now. `whenLoaded` still runs, once that reload is
    // through.
    if (!isSoundpackAvailable(pack)) {
        if (role == SoundpackRole::Keyboard) {
            engineLog.error("Keyboard soundpack '%s' is no longer available — falling back",
                            pack.name.c_str());
        } else {
            engineLog.error("Mouse soundpack '%s' is no longer available — falling back",
                            pack.name.c_str());
        }
        reload(role, std::move(whenLoaded));
        return;
    }
    // Made current and stored before the sounds are in, so the choice is kept even if the
    // application quits while they decode. A config that fails to load does not undo it.
    current(role) = pack;
    persist(role);
    loadCurrent(role, announce(std::move(whenLoaded)));
}

void SoundpackManager::reloadKeyboardSoundpack() {
    assertMainThread(center_.dispatcher());
    reload(SoundpackRole::Keyboard, {});
}

void SoundpackManager::reloadMouseSoundpack() {
    assertMainThread(center_.dispatcher());
    reload(SoundpackRole::Mouse, {});
}

void SoundpackManager::reload(SoundpackRole role, std::function<void()> whenLoaded) {
    // Must come first, because it may replace the current pack and the test below has to see the
    // replacement.
    validateSelections();
    // A current pack that is still not available stays current but silent: its config and
    // sounds are cleared in turn.
    if (current(role) && isSoundpackAvailable(*current(role))) {
        loadCurrent(role, announce(std::move(whenLoaded)));
    } else {
        load(role, std::nullopt, std::nullopt, announce(std::move(whenLoaded)));
    }
}

void SoundpackManager::validateSelections() {
    assertMainThread(center_.dispatcher());
    const std::vector<Soundpack> library = loadAllSoundpacks(locations_);
    for (const SoundpackRole role : {SoundpackRole::Keyboard, SoundpackRole::Mouse}) {
        // A reference to the selection itself, so the assignment below changes what persist then
        // reads and stores.
        std::optional<Soundpack>& pack = current(role);
        // Replaces only a selection whose id is gone. A role without a pack stays empty, even when
        // the scan now finds one for it.
        if (pack && !soundpackWithId(pack->id, library)) {
            pack = firstInRole(role, library);
            persist(role);
        }
    }
}

// Looks for the folder alone, not for a config.json that decodes. For "Soundpacks/A/" that is the
// folder Soundpacks/A below the support folder; a built-in path counts as unavailable when there
// are no resources.
bool SoundpackManager::isSoundpackAvailable(const Soundpack& pack) const {
    const std::optional<std::filesystem::path> folder = soundpackFolderURL(pack.path, locations_);
    std::error_code error;
    return folder && std::filesystem::exists(*folder, error);
}

}  // namespace clatterly
