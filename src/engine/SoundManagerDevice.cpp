// The output device: which device to play on, its rate and buffer size, binding the queue
// to it, the volume stored for it, and the changes that make the queue be rebuilt.

#include "base/Log.h"
#include "engine/BufferSizeGuard.h"
#include "engine/LatencyTracker.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsManager.h"

#include <cstdio>

namespace clatterly {

namespace {

// The status logged when the device layer could not give a device's UID; the port reports
// the failure without a code of its own.
constexpr int kUIDUnavailableStatus = -1;

}  // namespace

std::optional<AudioDeviceID> SoundManager::preferredOutputDeviceID() {
    const auto uid = settings_.selectedAudioDeviceUID();
    if (!uid) {
        const auto device = audioSystem_.defaultOutputDevice();
        if (!device) {
            return std::nullopt;
        }
        if (*device != 0 && audioSystem_.deviceName(*device)) {
            return device;
        }
        audioLog.error("System default device is no longer valid");
        return std::nullopt;
    }

    // A chosen device that is missing never falls back to the default: the queue then waits
    // in the delayed retries until it is back.
    const auto device = deviceManager_.deviceWithUID(*uid);
    if (!device) {
        audioLog.error("Selected device '%s' not found. Stopping playback", uid->c_str());
        return std::nullopt;
    }
    if (device->deviceID == 0) {
        audioLog.error("Selected device '%s' has invalid device ID. Stopping playback",
                       uid->c_str());
        return std::nullopt;
    }
    if (!audioSystem_.deviceName(device->deviceID)) {
        audioLog.error("Selected device '%s' is no longer valid. Stopping playback", uid->c_str());
        return std::nullopt;
    }
    audioLog.debug("Using selected device: %s (%s)", device->name.c_str(), uid->c_str());
    return device->deviceID;
}

std::optional<double> SoundManager::detectHardwareSampleRate() {
    const auto device = preferredOutputDeviceID();
    if (!device) {
        audioLog.error("Preferred output device unavailable, using 44.1kHz fallback");
        return std::nullopt;
    }
    const auto rate = audioSystem_.nominalSampleRate(*device);
    if (!rate) {
        audioLog.error("Sample rate query failed, using 44.1kHz fallback");
        return std::nullopt;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f Hz", *rate);
    audioLog.info("Hardware sample rate detected: %s", text);
    return rate;
}

void SoundManager::configureHardwareBufferSize() {
    const auto device = preferredOutputDeviceID();
    if (!device) {
        audioLog.error("Cannot configure audio: preferred output device unavailable");
        return;
    }
    const uint32_t frames = currentBufferSize();
    if (audioSystem_.setBufferFrameSize(*device, frames)) {
        char period[64];
        std::snprintf(period, sizeof period, "%.1f", frames / sampleRate() * 1000);
        audioLog.info("Hardware buffer configured: %u frames (~%sms)", frames, period);
    }
    reportHardwareLatency(audioSystem_, latencyTracker_, *device);
}

void SoundManager::routeAudioQueue(OutputStream& stream, AudioDeviceID device) {
    const auto uid = audioSystem_.deviceUID(device);
    if (!uid) {
        // The stream then plays wherever the sound server puts it.
        audioLog.error("Failed to get device UID for AudioQueue routing: %d",
                       kUIDUnavailableStatus);
        return;
    }
    if (const Status routed = stream.setDevice(*uid); !routed) {
        audioLog.error("Failed to set audio queue device: %d", routed.error().code);
        audioLog.reason(routed.error());
        return;
    }
    audioLog.info("Audio queue routed to device: %s", uid->c_str());
}

std::string SoundManager::currentDeviceKey() {
    const auto uid = settings_.selectedAudioDeviceUID();
    if (uid) {
        if (deviceManager_.deviceWithUID(*uid)) {
            return *uid;
        }
        audioLog.error("Selected device '%s' not currently available", uid->c_str());
    }
    if (const auto device = audioSystem_.defaultOutputDevice()) {
        if (auto defaultUID = audioSystem_.deviceUID(*device)) {
            return *defaultUID;
        }
    }
    return "default";
}

void SoundManager::refreshVolume() {
    const float value = settings_.volumeForDevice(currentDeviceKey());
    std::lock_guard lock(volumeLock_);
    volume_.store(value, std::memory_order_relaxed);
}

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

void SoundManager::handleSettingsChange() {
    const uint32_t size = usableBufferSize(settings_.audioBufferSize());
    if (size == currentBufferSize()) {
        // So that a changed "idleTimeoutSeconds" takes effect from now on.
        resetIdleTimer();
        return;
    }
    reinitializeAudioQueue(size, RetryCount::Reset);
}

void SoundManager::handleAudioDeviceChange() {
    audioLog.info("Audio device selection changed, reinitializing audio queue");
    reinitializeAudioQueue(currentBufferSize(), RetryCount::Reset);
    refreshVolume();
    center_.post(SettingsEngine::volumeDidChange);
}

void SoundManager::handleSystemDefaultDeviceChange() {
    if (settings_.selectedAudioDeviceUID()) {
        return;  // a chosen device does not follow the default
    }
    audioLog.info(
        "System default device changed while using System Default, reinitializing audio queue");
    reinitializeAudioQueue(currentBufferSize(), RetryCount::Reset);
    refreshVolume();
    center_.post(SettingsEngine::volumeDidChange);
}

void SoundManager::handleVolumeChange() {
    refreshVolume();
}

void SoundManager::handleDeviceListChange() {
    audioLog.info("Audio device list changed, checking if selected device status changed");
    const auto uid = settings_.selectedAudioDeviceUID();
    if (!uid) {
        return;  // the default device is followed by handleSystemDefaultDeviceChange
    }
    const bool ready = readIsReady();
    const bool listed = deviceManager_.deviceWithUID(*uid).has_value();
    const char* device = uid->c_str();
    if (listed && !ready) {
        audioLog.info("Selected device '%s' reconnected, reinitializing audio queue", device);
        reinitializeAudioQueue(currentBufferSize(), RetryCount::Reset);
        refreshVolume();
        center_.post(SettingsEngine::volumeDidChange);
    } else if (listed) {
        audioLog.debug("Selected device '%s' is available and system is ready", device);
    } else if (ready) {
        audioLog.error("Selected device '%s' disconnected, reinitializing to clean up audio queue",
                       device);
        audioLog.info(
            "Output device: %s",
            disconnectedDeviceText(deviceManager_.lastKnownName(*uid).value_or(*uid)).c_str());
        // The rebuild finds no device and waits in the delayed retries until it is back.
        reinitializeAudioQueue(currentBufferSize(), RetryCount::Reset);
    } else {
        audioLog.debug("Selected device '%s' is not available and audio was already not ready",
                       device);
    }
}

void SoundManager::reinitializeAfterWake() {
    audioLog.info("Reinitializing audio system after wake from sleep");
    detectHardwareSampleRate();
    reinitializeAudioQueue(currentBufferSize(), RetryCount::Reset);
    refreshVolume();
    center_.post(SettingsEngine::volumeDidChange);
}

}  // namespace clatterly
