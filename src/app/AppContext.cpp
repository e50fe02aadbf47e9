#include "app/AppContext.h"

#include "control/GlobalShortcutFacility.h"
#include "control/GlobalShortcutManager.h"
#include "control/PipeListenerService.h"
#include "engine/LatencyTracker.h"
#include "engine/SoundEngine.h"
#include "engine/SoundLibraryLoader.h"
#include "engine/SoundManager.h"
#include "input/UtilityManager.h"
#include "monitors/AudioDeviceManager.h"
#include "monitors/AudioMonitor.h"
#include "monitors/HeadphoneDetector.h"
#include "platform/linux/InputBackendChoice.h"
#include "platform/linux/dbus/DbusUserNotifier.h"
#include "platform/linux/dbus/LogindSleepWakeSource.h"
#include "platform/linux/dbus/MprisMediaPlayers.h"
#include "platform/linux/pulse/PulseAudioSystem.h"
#include "platform/linux/xdg/XdgWorkspace.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "soundpacks/SoundpackLibrary.h"
#include "soundpacks/SoundpackManager.h"

#include <QDBusConnection>

namespace clatterly {

namespace {

template <typename T, typename Make>
T& lazily(std::unique_ptr<T>& slot, Make make) {
    if (!slot) {
        slot = make();
    }
    return *slot;
}

}  // namespace

AppContext::AppContext(std::string inputBackend) : inputBackend_(std::move(inputBackend)) {}

AppContext::~AppContext() {
    // The pipe listener's thread may still hand work to the main queue; stop taking it
    // before the managers it reaches go away.
    pipeListener_.reset();
    shortcutManager_.reset();
    shortcutFacility_.reset();
}

AudioSystem& AppContext::audioSystem() {
    return lazily(audioSystem_, [] { return std::make_unique<pulse::PulseAudioSystem>(); });
}

AudioDeviceManager& AppContext::audioDeviceManager() {
    return lazily(audioDeviceManager_, [this] {
        return std::make_unique<AudioDeviceManager>(audioSystem(), dispatcher_,
                                                    notificationCenter_);
    });
}

LatencyTracker& AppContext::latencyTracker() {
    return lazily(latencyTracker_, [this] { return std::make_unique<LatencyTracker>(dispatcher_); });
}

SoundManager& AppContext::soundManager() {
    return lazily(soundManager_, [this] {
        return std::make_unique<SoundManager>(dispatcher_, notificationCenter_, settings_,
                                              audioSystem(), audioDeviceManager(),
                                              latencyTracker());
    });
}

SoundpackConfigManager& AppContext::soundpackConfigManager() {
    return lazily(soundpackConfigManager_, [this] {
        return std::make_unique<SoundpackConfigManager>(soundManager().libraries(), locations_);
    });
}

SoundEngine& AppContext::soundEngine() {
    return lazily(soundEngine_, [this] {
        SoundpackConfigManager& configs = soundpackConfigManager();
        return std::make_unique<SoundEngine>(
            appState_, settings_, soundManager(),
            [&configs](const std::string& keyName, bool isUp) {
                return configs.soundFilesForKey(keyName, isUp);
            });
    });
}

SoundLibraryLoader& AppContext::soundLibraryLoader() {
    return lazily(soundLibraryLoader_, [this] {
        SoundManager& engine = soundManager();
        return std::make_unique<SoundLibraryLoader>(
            engine.libraries(), [&engine] { return engine.sampleRate(); }, locations_);
    });
}

SoundpackManager& AppContext::soundpackManager() {
    return lazily(soundpackManager_, [this] {
        return std::make_unique<SoundpackManager>(settingsStore_, notificationCenter_,
                                                  soundpackConfigManager(), soundLibraryLoader(),
                                                  locations_);
    });
}

HeadphoneDetector& AppContext::headphoneDetector() {
    return lazily(headphoneDetector_, [this] {
        auto detector = std::make_unique<HeadphoneDetector>(audioSystem(), audioDeviceManager(),
                                                            dispatcher_, notificationCenter_,
                                                            settings_, appState_);
        settings_.setHeadphoneStatus(detector.get());
        return detector;
    });
}

InputSource& AppContext::inputSource() {
    return lazily(inputSource_, [this] {
        std::optional<InputBackend> forced;
        if (inputBackend_ == "x11") {
            forced = InputBackend::X11;
        } else if (inputBackend_ == "evdev") {
            forced = InputBackend::Evdev;
        }
        return makeInputSource(chooseInputBackend(forced));
    });
}

UtilityManager& AppContext::utilityManager() {
    return lazily(utilityManager_,
                  [this] { return std::make_unique<UtilityManager>(notificationCenter_); });
}

GlobalShortcutFacility& AppContext::shortcutFacility() {
    return lazily(shortcutFacility_, [this] {
        return std::make_unique<GlobalShortcutFacility>(settingsStore_, dispatcher_);
    });
}

GlobalShortcutManager& AppContext::shortcutManager() {
    return lazily(shortcutManager_, [this] {
        return std::make_unique<GlobalShortcutManager>(dispatcher_, appState_,
                                                       notificationCenter_, userNotifier());
    });
}

UserNotifier& AppContext::userNotifier() {
    return lazily(userNotifier_, [] {
        return std::make_unique<DbusUserNotifier>(QDBusConnection::sessionBus());
    });
}

MediaPlayers& AppContext::mediaPlayers() {
    return lazily(mediaPlayers_, [] {
        return std::make_unique<MprisMediaPlayers>(QDBusConnection::sessionBus());
    });
}

AudioMonitor& AppContext::audioMonitor() {
    return lazily(audioMonitor_, [this] {
        return std::make_unique<AudioMonitor>(dispatcher_, notificationCenter_, settings_,
                                              mediaPlayers());
    });
}

SleepWakeSource& AppContext::sleepWakeSource() {
    return lazily(sleepWakeSource_, [] {
        return std::make_unique<LogindSleepWakeSource>(QDBusConnection::systemBus());
    });
}

Workspace& AppContext::workspace() {
    return lazily(workspace_,
                  [] { return std::make_unique<XdgWorkspace>(QDBusConnection::sessionBus()); });
}

PipeListenerService& AppContext::pipeListener() {
    return lazily(pipeListener_, [this] {
        PipeSoundpackActions actions;
        actions.findSoundpack = [this](const Uuid& id) -> std::optional<PipeSoundpack> {
            auto pack = soundpackWithId(id, loadAllSoundpacks(locations_));
            if (!pack) {
                return std::nullopt;
            }
            return PipeSoundpack{pack->name, pack->category};
        };
        actions.selectKeyboardSoundpack = [this](const Uuid& id) {
            if (auto pack = soundpackWithId(id, loadAllSoundpacks(locations_))) {
                soundpackManager().selectKeyboardSoundpack(*pack);
            }
        };
        actions.selectMouseSoundpack = [this](const Uuid& id) {
            if (auto pack = soundpackWithId(id, loadAllSoundpacks(locations_))) {
                soundpackManager().selectMouseSoundpack(*pack);
            }
        };
        return std::make_unique<PipeListenerService>(dispatcher_, notificationCenter_, appState_,
                                                     std::move(actions),
                                                     locations_.supportDirectory);
    });
}

}  // namespace clatterly
