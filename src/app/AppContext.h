#pragma once

#include "app/AppPorts.h"
#include "base/LifetimeGuard.h"
#include "base/NotificationCenter.h"
#include "engine/MouseButtonEvent.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundpackLocations.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace clatterly {

class AudioDeviceManager;
class AudioMonitor;
class GlobalShortcutFacility;
class GlobalShortcutManager;
class HttpClient;
class HeadphoneDetector;
class LatencyTracker;
class LocalizationManager;
class PipeListenerService;
class QtMainLoop;
class SoundEngine;
class SoundLibraryLoader;
class SoundManager;
class SoundpackConfigManager;
class SoundpackManager;
class ThreadedDispatcher;
class UtilityManager;

// The composition root: one instance of every manager for the whole process, handed to
// each other through constructors. The runtime and the settings exist from the start; every
// other manager is made on first use, in dependency order, so the sound engine starts when
// something first needs it, as it would anywhere else. All accessors: main thread only.
// Destroyed before the Qt application object, in the reverse order of creation.
class AppContext {
  public:
    // The application: the runtime on the Qt event loop and the real back ends.
    // `inputBackend` is "x11", "evdev" or empty for the automatic choice.
    explicit AppContext(std::string inputBackend = {});
    // A context on the given dispatcher and back ends (a port left empty gets the real back
    // end on first use), settings file and soundpack folders; for tests.
    AppContext(Dispatcher& dispatcher, AppPorts ports, std::filesystem::path settingsFile,
               SoundpackLocations locations);
    ~AppContext();

    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    Dispatcher& dispatcher() { return dispatcher_; }
    NotificationCenter& notificationCenter() { return notificationCenter_; }
    SettingsStore& settingsStore() { return settingsStore_; }
    SettingsManager& settings() { return settings_; }
    AppStateManager& appState() { return appState_; }
    // The interface language, from the settings or the session's locale.
    LocalizationManager& localization();
    const SoundpackLocations& soundpackLocations() const { return locations_; }

    AudioSystem& audioSystem();
    AudioDeviceManager& audioDeviceManager();
    LatencyTracker& latencyTracker();
    // The sound engine: building it detects the device, builds and starts the output queue.
    SoundManager& soundManager();
    SoundEngine& soundEngine();
    SoundLibraryLoader& soundLibraryLoader();
    SoundpackConfigManager& soundpackConfigManager();
    // Its creation runs the start-up choice of the current soundpacks.
    SoundpackManager& soundpackManager();
    SoundpackManager* soundpackManagerIfCreated() { return soundpackManager_.get(); }
    AudioDeviceManager* audioDeviceManagerIfCreated() { return audioDeviceManager_.get(); }
    HeadphoneDetector& headphoneDetector();

    InputSource& inputSource();
    // "x11" or "evdev" once the input source is made; empty before, or for a test's source.
    const std::string& inputBackendInUse() const { return inputBackendInUse_; }
    UtilityManager& utilityManager();
    GlobalShortcutFacility& shortcutFacility();
    GlobalShortcutManager& shortcutManager();

    UserNotifier& userNotifier();
    MediaPlayers& mediaPlayers();
    AudioMonitor& audioMonitor();
    SleepWakeSource& sleepWakeSource();
    Workspace& workspace();
    // The HTTP client of the soundpack catalogue.
    HttpClient& httpClient();
    // Its creation makes the command pipe and starts listening.
    PipeListenerService& pipeListener();
    PipeListenerService* pipeListenerIfCreated() { return pipeListener_.get(); }

    // What the input trackers call, on the user-interactive queue and the input thread.
    // Until the engine and the music monitor exist, key sounds are dropped and no music
    // counts as playing; once the context starts to go away they do nothing.
    // `eventTimeMs` is when the event happened (monotonic milliseconds; 0 when unknown):
    // events that reach the engine long after that are dropped.
    std::function<void(int64_t keyCode, bool isKeyDown, double eventTimeMs)> playKeySound();
    std::function<void(MouseButtonEvent event, double eventTimeMs)> playMouseSound();
    std::function<bool()> isMusicAppPlaying();

  private:
    // Declared in creation order, so destruction runs in reverse: the managers that use
    // others go first.
    std::unique_ptr<QtMainLoop> mainLoop_;
    std::unique_ptr<ThreadedDispatcher> ownDispatcher_;
    Dispatcher& dispatcher_;
    NotificationCenter notificationCenter_{dispatcher_};
    SettingsStore settingsStore_;
    AppStateManager appState_;
    std::unique_ptr<LoginItem> loginItem_;
    SettingsManager settings_{settingsStore_, notificationCenter_, appState_, *loginItem_};
    SoundpackLocations locations_;
    std::string inputBackend_;
    std::string inputBackendInUse_;

    std::unique_ptr<AudioSystem> audioSystem_;
    std::unique_ptr<AudioDeviceManager> audioDeviceManager_;
    std::unique_ptr<LatencyTracker> latencyTracker_;
    std::unique_ptr<SoundManager> soundManager_;
    std::unique_ptr<SoundpackConfigManager> soundpackConfigManager_;
    std::unique_ptr<SoundEngine> soundEngine_;
    std::unique_ptr<SoundLibraryLoader> soundLibraryLoader_;
    std::unique_ptr<SoundpackManager> soundpackManager_;
    std::unique_ptr<HeadphoneDetector> headphoneDetector_;
    std::unique_ptr<UserNotifier> userNotifier_;
    std::unique_ptr<MediaPlayers> mediaPlayers_;
    std::unique_ptr<AudioMonitor> audioMonitor_;
    std::unique_ptr<SleepWakeSource> sleepWakeSource_;
    std::unique_ptr<Workspace> workspace_;
    std::unique_ptr<HttpClient> httpClient_;
    std::unique_ptr<InputSource> inputSource_;
    std::unique_ptr<UtilityManager> utilityManager_;
    std::unique_ptr<GlobalShortcutFacility> shortcutFacility_;
    std::unique_ptr<GlobalShortcutManager> shortcutManager_;
    std::unique_ptr<PipeListenerService> pipeListener_;
    std::unique_ptr<LocalizationManager> localization_;

    // Read by the input and playback threads without a lock.
    std::atomic<SoundEngine*> playbackEngine_{nullptr};
    std::atomic<SoundManager*> playbackManager_{nullptr};
    std::atomic<AudioMonitor*> musicMonitor_{nullptr};
    // Turns the trackers' requests into no-ops once the context starts to go away.
    LifetimeGuard playbackGuard_;
};

}  // namespace clatterly
