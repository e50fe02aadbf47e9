#include "app/AppContext.h"

#include "control/PipeListenerService.h"
#include "engine/LatencyTracker.h"
#include "engine/SoundEngine.h"
#include "engine/SoundLibraryLoader.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "monitors/AudioMonitor.h"
#include "monitors/HeadphoneDetector.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "soundpacks/SoundpackLibrary.h"
#include "soundpacks/SoundpackManager.h"

namespace clatterly {

AppContext::AppContext(Dispatcher& dispatcher, AppPorts ports, std::filesystem::path settingsFile,
                       SoundpackLocations locations)
    : dispatcher_(dispatcher),
      ports_(std::move(ports)),
      locations_(std::move(locations)),
      settingsStore_(std::move(settingsFile)) {}

AppContext::~AppContext() {
    // Requests already on their way finish first; later ones find nothing to play.
    playbackGuard_.invalidate();
    playbackEngine_ = nullptr;
    playbackManager_ = nullptr;
    musicMonitor_ = nullptr;
    settings_.setHeadphoneStatus(nullptr);
}

LatencyTracker& AppContext::latencyTracker() {
    if (!latencyTracker_) {
        latencyTracker_ = std::make_unique<LatencyTracker>(dispatcher_);
    }
    return *latencyTracker_;
}

AudioDeviceManager& AppContext::audioDeviceManager() {
    if (!audioDeviceManager_) {
        audioDeviceManager_ =
            std::make_unique<AudioDeviceManager>(audioSystem(), dispatcher_, notificationCenter_);
    }
    return *audioDeviceManager_;
}

SoundManager& AppContext::soundManager() {
    if (!soundManager_) {
        soundManager_ =
            std::make_unique<SoundManager>(dispatcher_, notificationCenter_, settings_,
                                           audioSystem(), audioDeviceManager(), latencyTracker());
        playbackManager_ = soundManager_.get();
    }
    return *soundManager_;
}

SoundpackConfigManager& AppContext::soundpackConfigManager() {
    if (!soundpackConfigManager_) {
        soundpackConfigManager_ =
            std::make_unique<SoundpackConfigManager>(soundManager().libraries(), locations_);
    }
    return *soundpackConfigManager_;
}

SoundEngine& AppContext::soundEngine() {
    if (!soundEngine_) {
        SoundpackConfigManager& configs = soundpackConfigManager();
        soundEngine_ =
            std::make_unique<SoundEngine>(appState_, settings_, soundManager(),
                                          [&configs](const std::string& keyName, bool isUp) {
                                              return configs.soundFilesForKey(keyName, isUp);
                                          });
        playbackEngine_ = soundEngine_.get();
    }
    return *soundEngine_;
}

SoundLibraryLoader& AppContext::soundLibraryLoader() {
    if (!soundLibraryLoader_) {
        SoundManager& engine = soundManager();
        soundLibraryLoader_ = std::make_unique<SoundLibraryLoader>(
            engine.libraries(), [&engine] { return engine.sampleRate(); }, locations_);
    }
    return *soundLibraryLoader_;
}

SoundpackManager& AppContext::soundpackManager() {
    if (!soundpackManager_) {
        // The key path needs the engine and the configs as soon as packs are chosen.
        soundEngine();
        soundpackManager_ = std::make_unique<SoundpackManager>(settingsStore_, notificationCenter_,
                                                               soundpackConfigManager(),
                                                               soundLibraryLoader(), locations_);
    }
    return *soundpackManager_;
}

HeadphoneDetector& AppContext::headphoneDetector() {
    if (!headphoneDetector_) {
        headphoneDetector_ =
            std::make_unique<HeadphoneDetector>(audioSystem(), audioDeviceManager(), dispatcher_,
                                                notificationCenter_, settings_, appState_);
        settings_.setHeadphoneStatus(headphoneDetector_.get());
    }
    return *headphoneDetector_;
}

AudioMonitor& AppContext::audioMonitor() {
    if (!audioMonitor_) {
        audioMonitor_ = std::make_unique<AudioMonitor>(dispatcher_, notificationCenter_, settings_,
                                                       mediaPlayers());
        musicMonitor_ = audioMonitor_.get();
    }
    return *audioMonitor_;
}

PipeListenerService& AppContext::pipeListener() {
    if (!pipeListener_) {
        // The pipe's find and select run back to back on the main queue, so the pack found
        // is kept for the select that follows instead of scanning the library twice.
        auto found = std::make_shared<std::optional<Soundpack>>();
        PipeSoundpackActions actions;
        actions.findSoundpack = [this, found](const Uuid& id) -> std::optional<PipeSoundpack> {
            *found = soundpackWithId(id, loadAllSoundpacks(locations_));
            if (!*found) {
                return std::nullopt;
            }
            return PipeSoundpack{(*found)->name, (*found)->category};
        };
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
        pipeListener_ =
            std::make_unique<PipeListenerService>(dispatcher_, notificationCenter_, appState_,
                                                  std::move(actions), locations_.supportDirectory);
    }
    return *pipeListener_;
}

std::function<void(int64_t, bool)> AppContext::playKeySound() {
    return [this, guard = playbackGuard_.handle()](int64_t keyCode, bool isKeyDown) {
        LifetimeGuard::runIfAlive(guard, [&] {
            if (SoundEngine* engine = playbackEngine_.load()) {
                engine->playKeySound(keyCode, isKeyDown, std::nullopt);
            }
        });
    };
}

std::function<void(MouseButtonEvent)> AppContext::playMouseSound() {
    return [this, guard = playbackGuard_.handle()](MouseButtonEvent event) {
        LifetimeGuard::runIfAlive(guard, [&] {
            if (SoundManager* engine = playbackManager_.load()) {
                engine->playMouseSound(event);
            }
        });
    };
}

std::function<bool()> AppContext::isMusicAppPlaying() {
    return [this, guard = playbackGuard_.handle()] {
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
