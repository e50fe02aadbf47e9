#pragma once

#include "app/AppPorts.h"
#include "base/NotificationCenter.h"
#include "control/GlobalShortcutFacility.h"
#include "control/GlobalShortcutManager.h"
#include "engine/LifetimeGuard.h"
#include "engine/MouseButtonEvent.h"
#include "input/UtilityManager.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundpackLocations.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace clatterly {

class AudioDeviceManager;
class AudioMonitor;
class HeadphoneDetector;
class LatencyTracker;
class PipeListenerService;
class SoundEngine;
class SoundLibraryLoader;
class SoundManager;
class SoundpackConfigManager;
class SoundpackManager;

// The composition root: one instance of every manager for the whole process, handed to each
// other through constructors. The small ones exist from the start; the engine, the soundpack
// selection, the monitors and the command pipe are created on first use, in the order the
// start sequence asks for them. Lives on the main thread; every accessor is main-thread only
// unless it says otherwise.
class AppContext {
  public:
    AppContext(Dispatcher& dispatcher, AppPorts ports,
               std::filesystem::path settingsFile = SettingsStore::defaultFile(),
               SoundpackLocations locations = SoundpackLocations::current());
    ~AppContext();

    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    Dispatcher& dispatcher() { return dispatcher_; }
    NotificationCenter& notificationCenter() { return notificationCenter_; }
    SettingsStore& settingsStore() { return settingsStore_; }
    SettingsManager& settings() { return settings_; }
    AppStateManager& appState() { return appState_; }
    const SoundpackLocations& soundpackLocations() const { return locations_; }

    AudioSystem& audioSystem() { return *ports_.audioSystem; }
    InputSource& inputSource() { return *ports_.inputSource; }
    UserNotifier& userNotifier() { return *ports_.userNotifier; }
    MediaPlayers& mediaPlayers() { return *ports_.mediaPlayers; }
    SleepWakeSource& sleepWakeSource() { return *ports_.sleepWakeSource; }
    Workspace& workspace() { return *ports_.workspace; }

    UtilityManager& utilityManager() { return utilityManager_; }
    GlobalShortcutFacility& shortcutFacility() { return shortcutFacility_; }
    GlobalShortcutManager& shortcutManager() { return shortcutManager_; }

    // Created on first use.
    LatencyTracker& latencyTracker();
    AudioDeviceManager& audioDeviceManager();
    // The sound engine: building it detects the device, builds and starts the output queue.
    SoundManager& soundManager();
    SoundEngine& soundEngine();
    SoundpackConfigManager& soundpackConfigManager();
    SoundLibraryLoader& soundLibraryLoader();
    // Its creation runs the start-up choice of the current soundpacks (and builds the engine).
    SoundpackManager& soundpackManager();
    HeadphoneDetector& headphoneDetector();
    AudioMonitor& audioMonitor();
    // Its creation makes the command pipe and starts listening.
    PipeListenerService& pipeListener();
    PipeListenerService* pipeListenerIfCreated() { return pipeListener_.get(); }

    // What the input trackers call, on the user-interactive queue and the input thread.
    // Until the engine and the music monitor exist, key sounds are dropped and no music
    // counts as playing; after the context is gone they do nothing.
    std::function<void(int64_t keyCode, bool isKeyDown)> playKeySound();
    std::function<void(MouseButtonEvent event)> playMouseSound();
    std::function<bool()> isMusicAppPlaying();

  private:
    Dispatcher& dispatcher_;
    AppPorts ports_;
    SoundpackLocations locations_;
    NotificationCenter notificationCenter_{dispatcher_};
    SettingsStore settingsStore_;
    AppStateManager appState_;
    SettingsManager settings_{settingsStore_, notificationCenter_, appState_, *ports_.loginItem};
    UtilityManager utilityManager_{notificationCenter_};
    GlobalShortcutFacility shortcutFacility_{settingsStore_, dispatcher_};
    GlobalShortcutManager shortcutManager_{dispatcher_, appState_, notificationCenter_,
                                           *ports_.userNotifier};

    std::unique_ptr<LatencyTracker> latencyTracker_;
    std::unique_ptr<AudioDeviceManager> audioDeviceManager_;
    std::unique_ptr<SoundManager> soundManager_;
    std::unique_ptr<SoundpackConfigManager> soundpackConfigManager_;
    std::unique_ptr<SoundEngine> soundEngine_;
    std::unique_ptr<SoundLibraryLoader> soundLibraryLoader_;
    std::unique_ptr<SoundpackManager> soundpackManager_;
    std::unique_ptr<HeadphoneDetector> headphoneDetector_;
    std::unique_ptr<AudioMonitor> audioMonitor_;
    std::unique_ptr<PipeListenerService> pipeListener_;

    // Read by the input and playback threads without a lock.
    std::atomic<SoundEngine*> playbackEngine_{nullptr};
    std::atomic<SoundManager*> playbackManager_{nullptr};
    std::atomic<AudioMonitor*> musicMonitor_{nullptr};
    // Turns the trackers' requests into no-ops once the context starts to go away.
    LifetimeGuard playbackGuard_;
};

}  // namespace clatterly
