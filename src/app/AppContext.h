#pragma once

#include "app/QtMainLoop.h"
#include "base/NotificationCenter.h"
#include "base/ThreadedDispatcher.h"
#include "platform/linux/xdg/XdgLoginItem.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundpackLocations.h"

#include <memory>
#include <optional>
#include <string>

namespace clatterly {

class AudioDeviceManager;
class AudioMonitor;
class AudioSystem;
class GlobalShortcutFacility;
class GlobalShortcutManager;
class HeadphoneDetector;
class InputSource;
class LatencyTracker;
class MediaPlayers;
class PipeListenerService;
class SleepWakeSource;
class SoundEngine;
class SoundLibraryLoader;
class SoundManager;
class SoundpackConfigManager;
class SoundpackManager;
class UserNotifier;
class UtilityManager;
class Workspace;

// The composition root: one instance of every manager for the whole process, handed to
// each other through constructors. The runtime and the settings exist from the start; every
// other manager is made on first use, in dependency order, so the sound engine starts when
// something first needs it, as it would anywhere else. All accessors: main thread only.
// Destroyed before the Qt application object, in the reverse order of creation.
class AppContext {
public:
    // `inputBackend` is "x11", "evdev" or empty for the automatic choice.
    explicit AppContext(std::string inputBackend = {});
    ~AppContext();

    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    Dispatcher& dispatcher() { return dispatcher_; }
    NotificationCenter& notificationCenter() { return notificationCenter_; }
    SettingsStore& settingsStore() { return settingsStore_; }
    SettingsManager& settings() { return settings_; }
    AppStateManager& appState() { return appState_; }
    const SoundpackLocations& soundpackLocations() const { return locations_; }

    AudioSystem& audioSystem();
    AudioDeviceManager& audioDeviceManager();
    LatencyTracker& latencyTracker();
    SoundManager& soundManager();
    SoundEngine& soundEngine();
    SoundLibraryLoader& soundLibraryLoader();
    SoundpackConfigManager& soundpackConfigManager();
    SoundpackManager& soundpackManager();
    HeadphoneDetector& headphoneDetector();

    InputSource& inputSource();
    UtilityManager& utilityManager();
    GlobalShortcutFacility& shortcutFacility();
    GlobalShortcutManager& shortcutManager();

    UserNotifier& userNotifier();
    MediaPlayers& mediaPlayers();
    AudioMonitor& audioMonitor();
    SleepWakeSource& sleepWakeSource();
    Workspace& workspace();
    PipeListenerService& pipeListener();

private:
    // Declared in creation order, so destruction runs in reverse: the managers that use
    // others go first.
    QtMainLoop mainLoop_;
    ThreadedDispatcher dispatcher_{mainLoop_};
    NotificationCenter notificationCenter_{dispatcher_};
    SettingsStore settingsStore_{SettingsStore::defaultFile()};
    AppStateManager appState_;
    XdgLoginItem loginItem_;
    SettingsManager settings_{settingsStore_, notificationCenter_, appState_, loginItem_};
    SoundpackLocations locations_ = SoundpackLocations::current();
    std::string inputBackend_;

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
    std::unique_ptr<InputSource> inputSource_;
    std::unique_ptr<UtilityManager> utilityManager_;
    std::unique_ptr<GlobalShortcutFacility> shortcutFacility_;
    std::unique_ptr<GlobalShortcutManager> shortcutManager_;
    std::unique_ptr<PipeListenerService> pipeListener_;
};

}  // namespace clatterly
