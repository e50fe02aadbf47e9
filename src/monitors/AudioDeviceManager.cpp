#include "monitors/AudioDeviceManager.h"

#include "base/Log.h"
#include "base/MainThread.h"
#include "settings/SettingsEngine.h"

namespace clatterly {

AudioDeviceManager::AudioDeviceManager(AudioSystem& audioSystem, Dispatcher& dispatcher,
                                       NotificationCenter& center)
    : audioSystem_(audioSystem),
      center_(center),
      shared_(std::make_shared<Shared>(dispatcher, this)) {
    refreshDevices();
}

AudioDeviceManager::~AudioDeviceManager() {
    endMonitoring();  // also after the dispatcher has gone, at teardown
    shared_->owner = nullptr;
}

std::vector<AudioDevice> AudioDeviceManager::availableDevices() const {
    std::lock_guard lock(deviceListLock_);
    return availableDevices_;
}

std::optional<AudioDevice> AudioDeviceManager::deviceWithUID(const std::string& uid) const {
    std::lock_guard lock(deviceListLock_);
    for (const auto& device : availableDevices_) {
        if (device.id == uid) {
            return device;
        }
    }
    return std::nullopt;
}

std::optional<std::string> AudioDeviceManager::lastKnownName(const std::string& uid) const {
    std::lock_guard lock(deviceListLock_);
    const auto it = knownNames_.find(uid);
    if (it == knownNames_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void AudioDeviceManager::refreshDevices() {
    // The enumeration runs under the lock, so a reader waits at most one enumeration.
    std::lock_guard lock(deviceListLock_);
    std::vector<AudioSystemDevice> candidates;
    // A failed question leaves an empty list as well, but says so: "no devices" is an
    // answer of the server, this is the lack of one.
    if (auto listed = audioSystem_.devices(); listed) {
        candidates = std::move(listed).value();
    } else {
        audioLog.error("Failed to get audio device list: %d", listed.error().code);
        audioLog.reason(listed.error());
    }
    std::vector<AudioDevice> devices;
    for (const auto& candidate : candidates) {
        // A device without output streams (a microphone) is not an output; one whose UID
        // or name cannot be read is skipped as well.
        if (!candidate.hasOutputStreams || candidate.uid.empty() || candidate.name.empty()) {
            continue;
        }
        devices.push_back(AudioDevice{candidate.uid, candidate.name, candidate.deviceID});
    }
    availableDevices_ = std::move(devices);
    for (const auto& device : availableDevices_) {
        knownNames_[device.id] = device.name;
    }
    audioLog.debug("Enumerated %ld audio output devices",
                   static_cast<long>(availableDevices_.size()));
}

void AudioDeviceManager::startMonitoring() {
    assertMainThread(shared_->dispatcher);
    if (isMonitoring_) {
        return;
    }
    std::weak_ptr<Shared> weak = shared_;
    deviceListListener_ = audioSystem_.addDeviceListListener([weak] { deviceListListener(weak); });
    audioLog.debug("Audio device list listener added successfully");
    defaultDeviceListener_ =
        audioSystem_.addDefaultDeviceListener([weak] { defaultDeviceListener(weak); });
    audioLog.debug("Default device listener added successfully");
    isMonitoring_ = true;
    audioLog.info("Started monitoring audio device changes");
}

void AudioDeviceManager::stopMonitoring() {
    assertMainThread(shared_->dispatcher);
    endMonitoring();
}

void AudioDeviceManager::endMonitoring() {
    if (!isMonitoring_) {
        return;
    }
    if (deviceListListener_) {
        audioSystem_.removeListener(*deviceListListener_);
    }
    if (defaultDeviceListener_) {
        audioSystem_.removeListener(*defaultDeviceListener_);
    }
    {
        std::lock_guard lock(shared_->workItemLock);
        if (shared_->deviceListChangeWorkItem) {
            shared_->deviceListChangeWorkItem->cancel();
            shared_->deviceListChangeWorkItem.reset();
        }
    }
    isMonitoring_ = false;
    deviceListListener_.reset();
    defaultDeviceListener_.reset();
    audioLog.info("Stopped monitoring audio device changes");
}

bool AudioDeviceManager::isMonitoring() const {
    return isMonitoring_;
}

void AudioDeviceManager::deviceListListener(const std::weak_ptr<Shared>& weak) {
    auto shared = weak.lock();
    if (!shared) {
        return;
    }
    // A plugged-in device usually fires several changes: each one replaces the pending
    // refresh, so the burst ends in one refresh after it has been quiet for a while.
    std::lock_guard lock(shared->workItemLock);
    if (shared->deviceListChangeWorkItem) {
        shared->deviceListChangeWorkItem->cancel();
    }
    shared->deviceListChangeWorkItem =
        shared->dispatcher.makeTimer(Queue::Main, debounceDelay, 0, [weak] {
            auto alive = weak.lock();
            if (alive && alive->owner != nullptr) {
                alive->owner->handleDebouncedDeviceListChange();
            }
        });
}

void AudioDeviceManager::defaultDeviceListener(const std::weak_ptr<Shared>& weak) {
    auto shared = weak.lock();
    if (!shared) {
        return;
    }
    shared->dispatcher.asyncMain([weak] {
        auto alive = weak.lock();
        if (alive && alive->owner != nullptr) {
            audioLog.info("System default audio device changed");
            alive->owner->center_.post(SettingsEngine::systemDefaultAudioDeviceDidChange);
        }
    });
}

void AudioDeviceManager::handleDebouncedDeviceListChange() {
    audioLog.info("Audio device list changed, re-enumerating devices");
    refreshDevices();
    center_.post(SettingsEngine::audioDeviceListDidChange);
}

}  // namespace clatterly
