// The settings and device changes the engine follows: a new buffer size or idle timeout,
// another device chosen, the system default moving, the device list changing, the volume.

#include "base/Log.h"
#include "engine/BufferSizeGuard.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsManager.h"

namespace clatterly {

void SoundManager::observeNotifications() {
    const std::pair<const char*, void (SoundManager::*)()> handlers[] = {
        {SettingsEngine::settingsDidChange, &SoundManager::handleSettingsChange},
        {SettingsEngine::audioDeviceDidChange, &SoundManager::handleAudioDeviceChange},
        {SettingsEngine::systemDefaultAudioDeviceDidChange,
         &SoundManager::handleSystemDefaultDeviceChange},
        {SettingsEngine::volumeDidChange, &SoundManager::handleVolumeChange},
        {SettingsEngine::audioDeviceListDidChange, &SoundManager::handleDeviceListChange},
    };
    for (const auto& [name, handler] : handlers) {
        // Handlers run on the posting thread.
        const ObserverToken token =
            center_.addObserver(name, [this, handler = handler] { (this->*handler)(); });
        observers_.emplace_back(center_, token);
    }
}

void SoundManager::rebuildForDevice() {
    queue_.rebuild(currentBufferSize(), RetryCount::Reset);
    router_.refreshVolume();
    center_.post(SettingsEngine::volumeDidChange);
}

void SoundManager::handleSettingsChange() {
    const uint32_t size = usableBufferSize(settings_.audioBufferSize());
    if (size == currentBufferSize()) {
        // So that a changed "idleTimeoutSeconds" takes effect from now on.
        queue_.keepRunning();
        return;
    }
    queue_.rebuild(size, RetryCount::Reset);
}

void SoundManager::handleAudioDeviceChange() {
    audioLog.info("Audio device selection changed, reinitializing audio queue");
    rebuildForDevice();
}

void SoundManager::handleSystemDefaultDeviceChange() {
    if (settings_.selectedAudioDeviceUID()) {
        return;  // a chosen device does not follow the default
    }
    audioLog.info(
        "System default device changed while using System Default, reinitializing audio queue");
    rebuildForDevice();
}

void SoundManager::handleVolumeChange() {
    router_.refreshVolume();
}

void SoundManager::handleDeviceListChange() {
    audioLog.info("Audio device list changed, checking if selected device status changed");
    const auto uid = settings_.selectedAudioDeviceUID();
    if (!uid) {
        return;  // the default device is followed by handleSystemDefaultDeviceChange
    }
    const bool ready = queue_.isReady();
    const bool listed = deviceManager_.deviceWithUID(*uid).has_value();
    const char* device = uid->c_str();
    if (listed && !ready) {
        audioLog.info("Selected device '%s' reconnected, reinitializing audio queue", device);
        rebuildForDevice();
    } else if (listed) {
        audioLog.debug("Selected device '%s' is available and system is ready", device);
    } else if (ready) {
        audioLog.error("Selected device '%s' disconnected, reinitializing to clean up audio queue",
                       device);
        audioLog.info(
            "Output device: %s",
            disconnectedDeviceText(deviceManager_.lastKnownName(*uid).value_or(*uid)).c_str());
        // The rebuild finds no device and waits in the delayed retries until it is back.
        queue_.rebuild(currentBufferSize(), RetryCount::Reset);
    } else {
        audioLog.debug("Selected device '%s' is not available and audio was already not ready",
                       device);
    }
}

void SoundManager::reinitializeAfterWake() {
    audioLog.info("Reinitializing audio system after wake from sleep");
    router_.detectHardwareSampleRate();
    rebuildForDevice();
}

}  // namespace clatterly
