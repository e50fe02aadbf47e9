/*
 * Builds the application's services on first request and wires them to one another. An accessor
 * whose service needs others calls their accessors while building, so asking for one service can
 * bring up a whole chain. Construction belongs to the main thread, while the callbacks handed out
 * at the end reach the sound engine, sound manager and music monitor through atomic pointers that
 * are set when those services are built. The callbacks never build anything: until the matching
 * accessor has run, they do nothing or answer false. Teardown first shuts off these callbacks,
 * then the pipe listener, before the remaining services go.
 */
#include "app/AppContext.h"

#include "app/LinuxAudioSystem.h"
#include "app/QtMainLoop.h"
#include "base/MainThread.h"
#include "base/ThreadedDispatcher.h"
#include "control/GlobalShortcutFacility.h"
#include "control/GlobalShortcutManager.h"
#include "control/PipeListenerService.h"
#include "control/UtilityManager.h"
#include "engine/LatencyTracker.h"
#include "engine/SoundEngine.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "monitors/AudioMonitor.h"
#include "monitors/HeadphoneDetector.h"
#include "platform/linux/InputBackendChoice.h"
#include "platform/linux/dbus/DbusUserNotifier.h"
#include "platform/linux/dbus/LogindSleepWakeSource.h"
#include "platform/linux/dbus/MprisMediaPlayers.h"
#include "platform/linux/http/QtHttpClient.h"
#include "platform/linux/xdg/XdgLoginItem.h"
#include "platform/linux/xdg/XdgWorkspace.h"
#include "soundpacks/SoundLibraryLoader.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "soundpacks/SoundpackLibrary.h"
#include "soundpacks/SoundpackManager.h"
#include "ui/LocalizationManager.h"

#include <QDBusConnection>

namespace clatterly {

namespace {

// How long a pipe command waits to learn whether its soundpack choice was saved.
constexpr double kPipeSaveWaitSeconds = 2;

// Returns the object in the slot, calling make to fill it the first time. The slot stays empty
// until make returns, so two services whose make functions ask for each other would recurse
// without end; keep the dependencies one-way.
template <typename T, typename Make>
T& lazily(const Dispatcher& dispatcher, std::unique_ptr<T>& slot, Make make) {
    // A slot filled earlier, whether by a previous call or by a port given to the constructor,
    // skips both the thread check and make.
    if (!slot) {
        assertMainThread(dispatcher);
        slot = make();
    }
    return *slot;
}

}  // namespace

// Leaves the ports empty, so the accessors create the platform's own implementations on demand.
// dispatcher_ refers to the object ownDispatcher_ holds, and that one is built on *mainLoop_, so
// the three must be initialised in this order, which the member declarations decide rather than
// this list.
AppContext::AppContext(std::string inputBackend)
    : mainLoop_(std::make_unique<QtMainLoop>()),
      ownDispatcher_(std::make_unique<ThreadedDispatcher>(*mainLoop_)),
      dispatcher_(*ownDispatcher_),
      settingsStore_(SettingsStore::defaultFile()),
      loginItem_(std::make_unique<XdgLoginItem>()),
      locations_(SoundpackLocations::current()),
      inputBackend_(std::move(inputBackend)) {}

// Runs on the caller's dispatcher and on whichever ports are supplied. A port left null is filled
// later by its accessor, except the login item, which gets its default here because it has no lazy
// accessor.
AppContext::AppContext(Dispatcher& dispatcher, AppPorts ports, std::filesystem::path settingsFile,
                       SoundpackLocations locations)
    : dispatcher_(dispatcher),
      settingsStore_(std::move(settingsFile)),
      loginItem_(ports.loginItem ? std::move(ports.loginItem) : std::make_unique<XdgLoginItem>()),
      locations_(std::move(locations)),
      audioSystem_(std::move(ports.audioSystem)),
      userNotifier_(std::move(ports.userNotifier)),
      mediaPlayers_(std::move(ports.mediaPlayers)),
      sleepWakeSource_(std::move(ports.sleepWakeSource)),
      workspace_(std::move(ports.workspace)),
      inputSource_(std::move(ports.inputSource)) {}

AppContext::~AppContext() {
    // Key and mouse requests already on their way finish first; later ones find nothing.
    playbackGuard_.invalidate();
    // Clears the borrowed pointers while the objects they point to still exist. The owning slots
    // are destroyed only after this body ends.
    playbackEngine_ = nullptr;
    playbackManager_ = nullptr;
    musicMonitor_ = nullptr;
    // The pipe listener's thread may still hand work to the main queue; stop taking it
    // before the managers it reaches go away.
    pipeListener_.reset();
    // These two are also released by hand, ahead of the other members, which go in reverse order
    // of declaration.
    shortcutManager_.reset();
    shortcutFacility_.reset();
}

LocalizationManager& AppContext::localization() {
    return lazily(dispatcher_, localization_, [this] {
        return std::make_unique<LocalizationManager>(
            settingsStore_, notificationCenter_,
            LocalizationManager::preferredLanguagesOfSession());
    });
}

AudioSystem& AppContext::audioSystem() {
    return lazily(dispatcher_, audioSystem_, [] { return std::make_unique<LinuxAudioSystem>(); });
}

AudioDeviceManager& AppContext::audioDeviceManager() {
    return lazily(dispatcher_, audioDeviceManager_, [this] {
        return std::make_unique<AudioDeviceManager>(audioSystem(), dispatcher_,
                                                    notificationCenter_);
    });
}

LatencyTracker& AppContext::latencyTracker() {
    return lazily(dispatcher_, latencyTracker_,
                  [this] { return std::make_unique<LatencyTracker>(dispatcher_); });
}

// Building this also brings up the audio system, device manager and latency tracker, since they
// are constructor arguments.
SoundManager& AppContext::soundManager() {
    return lazily(dispatcher_, soundManager_, [this] {
        auto engine =
            std::make_unique<SoundManager>(dispatcher_, notificationCenter_, settings_,
                                           audioSystem(), audioDeviceManager(), latencyTracker());
        // From here on the callbacks of playMouseSound reach the manager. The raw pointer stays
        // valid when the unique_ptr moves into the slot, because only ownership moves, not the
        // object.
        playbackManager_ = engine.get();
        return engine;
    });
}

SoundpackConfigManager& AppContext::soundpackConfigManager() {
    return lazily(dispatcher_, soundpackConfigManager_, [this] {
        return std::make_unique<SoundpackConfigManager>(soundManager().libraries(), locations_);
    });
}

SoundEngine& AppContext::soundEngine() {
    return lazily(dispatcher_, soundEngine_, [this] {
        // Resolved once and captured by reference, so a key lookup goes straight to the config
        // manager and never through an accessor that might have to build it.
        SoundpackConfigManager& configs = soundpackConfigManager();
        auto engine =
            std::make_unique<SoundEngine>(appState_, settings_, soundManager(),
                                          [&configs](const std::string& keyName, bool isUp) {
                                              return configs.soundFilesForKey(keyName, isUp);
                                          });
        playbackEngine_ = engine.get();
        return engine;
    });
}

// Loads into the same sound manager's libraries that the config manager is given. The sample rate
// is passed as a function, so it is read when the loader asks and not frozen at construction.
SoundLibraryLoader& AppContext::soundLibraryLoader() {
    return lazily(dispatcher_, soundLibraryLoader_, [this] {
        SoundManager& engine = soundManager();
        return std::make_unique<SoundLibraryLoader>(
            engine.libraries(), [&engine] { return engine.sampleRate(); }, locations_);
    });
}

// The result of soundEngine() is dropped on purpose: the call matters for setting playbackEngine_,
// without which playKeySound's callbacks would stay silent.
SoundpackManager& AppContext::soundpackManager() {
    return lazily(dispatcher_, soundpackManager_, [this] {
        // Once packs are chosen, key requests need the engine and its key lookup.
        soundEngine();
        return std::make_unique<SoundpackManager>(settingsStore_, notificationCenter_,
                                                  soundpackConfigManager(), soundLibraryLoader(),
                                                  locations_);
    });
}

HeadphoneDetector& AppContext::headphoneDetector() {
    return lazily(dispatcher_, headphoneDetector_, [this] {
        return std::make_unique<HeadphoneDetector>(audioSystem(), audioDeviceManager(), dispatcher_,
                                                   notificationCenter_, settings_, appState_);
    });
}

InputSource& AppContext::inputSource() {
    return lazily(dispatcher_, inputSource_, [this] {
        // Stays empty unless the setting is exactly "x11" or "evdev"; any other text leaves the
        // decision to chooseInputBackend.
        std::optional<InputBackend> forced;
        if (inputBackend_ == "x11") {
            forced = InputBackend::X11;
        } else if (inputBackend_ == "evdev") {
            forced = InputBackend::Evdev;
        }
        const InputBackend backend = chooseInputBackend(forced);
        // Recorded only when the source is built here, so an input source supplied as a port
        // leaves this name untouched.
        inputBackendInUse_ = inputBackendName(backend);
        return makeInputSource(backend);
    });
}

UtilityManager& AppContext::utilityManager() {
    return lazily(dispatcher_, utilityManager_,
                  [this] { return std::make_unique<UtilityManager>(notificationCenter_); });
}

GlobalShortcutFacility& AppContext::shortcutFacility() {
    return lazily(dispatcher_, shortcutFacility_, [this] {
        return std::make_unique<GlobalShortcutFacility>(settingsStore_, dispatcher_);
    });
}

GlobalShortcutManager& AppContext::shortcutManager() {
    return lazily(dispatcher_, shortcutManager_, [this] {
        return std::make_unique<GlobalShortcutManager>(dispatcher_, appState_, notificationCenter_,
                                                       userNotifier());
    });
}

UserNotifier& AppContext::userNotifier() {
    return lazily(dispatcher_, userNotifier_,
                  [] { return std::make_unique<DbusUserNotifier>(QDBusConnection::sessionBus()); });
}

MediaPlayers& AppContext::mediaPlayers() {
    return lazily(dispatcher_, mediaPlayers_, [] {
        return std::make_unique<MprisMediaPlayers>(QDBusConnection::sessionBus());
    });
}

AudioMonitor& AppContext::audioMonitor() {
    return lazily(dispatcher_, audioMonitor_, [this] {
        auto monitor = std::make_unique<AudioMonitor>(dispatcher_, notificationCenter_, settings_,
                                                      mediaPlayers());
        // Lets isMusicAppPlaying give real answers; before this it reports false.
        musicMonitor_ = monitor.get();
        return monitor;
    });
}

// Uses the system bus, where logind lives, unlike the notifier, media players and workspace, which
// use the session bus.
SleepWakeSource& AppContext::sleepWakeSource() {
    return lazily(dispatcher_, sleepWakeSource_, [] {
        return std::make_unique<LogindSleepWakeSource>(QDBusConnection::systemBus());
    });
}

Workspace& AppContext::workspace() {
    return lazily(dispatcher_, workspace_,
                  [] { return std::make_unique<XdgWorkspace>(QDBusConnection::sessionBus()); });
}

HttpClient& AppContext::httpClient() {
    return lazily(dispatcher_, httpClient_, [] { return std::make_unique<QtHttpClient>(); });
}

PipeListenerService& AppContext::pipeListener() {
    return lazily(dispatcher_, pipeListener_, [this] {
        // The pipe's find and select run back to back on the main queue, so the pack found
        // is kept for the select that follows instead of scanning the library twice.
        auto found = std::make_shared<std::optional<Soundpack>>();
        PipeSoundpackActions actions;
        // Overwrites the kept pack on each search, so a failed search also clears the one found
        // before.
        actions.findSoundpack = [this, found](const Uuid& id) -> std::optional<PipeSoundpack> {
            *found = soundpackWithId(id, loadAllSoundpacks(locations_));
            if (!*found) {
                return std::nullopt;
            }
            return PipeSoundpack{(*found)->name, (*found)->category};
        };
        // Acts only if the last search found this very id. After finding pack A, a select for pack
        // B does nothing, and so does a select with no search before it.
        actions.selectKeyboardSoundpack = [this, found](const Uuid& id) {
            if (*found && (*found)->id == id) {
                soundpackManager().selectKeyboardSoundpack(**found);
            }
        };
        actions.selectMouseSoundpack = [this, found](const Uuid& id) {
            if (*found && (*found)->id == id) {
                soundpackManager().selectMouseSoundpack(**found);
            }
        };
        actions.saveSettings = [this]() -> std::optional<std::string> {
            // Bounded: a hung disk must not freeze the main thread for a script's command.
            const SettingsWriteStatus status = settingsStore_.flush(kPipeSaveWaitSeconds);
            // Only the Failed state yields a reason. Any other state flush returns within the wait
            // gives nullopt, the same answer as a finished save.
            if (status.state == SettingsWriteStatus::State::Failed) {
                return status.reason;
            }
            return std::nullopt;
        };
        return std::make_unique<PipeListenerService>(dispatcher_, notificationCenter_, appState_,
                                                     std::move(actions),
                                                     locations_.supportDirectory);
    });
}

namespace {

// Turns a missing event time into nullopt: 0 and negative values mean unknown, while 1520.5 passes
// through unchanged.
std::optional<double> knownTime(double eventTimeMs) {
    return eventTimeMs > 0 ? std::optional<double>(eventTimeMs) : std::nullopt;
}

}  // namespace

// The callback may outlive this object, so it touches members only inside runIfAlive. It loads the
// pointer instead of calling soundEngine(), which could try to build the engine away from the main
// thread; with no engine yet, the key press is dropped.
std::function<void(int64_t, bool, double)> AppContext::playKeySound() {
    return [this, guard = playbackGuard_.handle()](int64_t keyCode, bool isKeyDown,
                                                   double eventTimeMs) {
        LifetimeGuard::runIfAlive(guard, [&] {
            if (SoundEngine* engine = playbackEngine_.load()) {
                engine->playKeySound(keyCode, isKeyDown, std::nullopt, knownTime(eventTimeMs));
            }
        });
    };
}

// Works like playKeySound but goes straight to the sound manager, so clicks need no SoundEngine to
// be built.
std::function<void(MouseButtonEvent, double)> AppContext::playMouseSound() {
    return [this, guard = playbackGuard_.handle()](MouseButtonEvent event, double eventTimeMs) {
        LifetimeGuard::runIfAlive(guard, [&] {
            if (SoundManager* engine = playbackManager_.load()) {
                engine->playMouseSound(event, knownTime(eventTimeMs));
            }
        });
    };
}

std::function<bool()> AppContext::isMusicAppPlaying() {
    return [this, guard = playbackGuard_.handle()] {
        // Remains the answer when the context is gone or no monitor was built. The lambda writes
        // to this local by reference, which relies on runIfAlive running it before returning.
        bool playing = false;
        LifetimeGuard::runIfAlive(guard, [&] {
            if (AudioMonitor* monitor = musicMonitor_.load()) {
                playing = monitor->isMusicAppPlaying();
            }
        });
        return playing;
    };
}

}  // namespace clatterly
