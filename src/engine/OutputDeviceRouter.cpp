/*
 * Resolves the output device from the settings and applies rate, buffer size, stream binding and
 * volume to it. preferredOutputDeviceID makes the choice anew on each call, and the rate and
 * buffer methods go through it, so they follow a changed selection without cached state. route
 * takes the device from its caller instead. The volume is looked up by device UID and published in
 * an atomic, which holds 0.5 until the first refreshVolume.
 */
#include "engine/OutputDeviceRouter.h"

#include "base/Log.h"
#include "engine/LatencyTracker.h"
#include "monitors/AudioDeviceManager.h"
#include "settings/SettingsManager.h"

#include <cstdio>

namespace clatterly {

namespace {

// The status logged when the device layer could not give a device's UID; the port reports
// the failure without a code of its own.
constexpr int kUIDUnavailableStatus = -1;

}  // namespace

// Only references are kept, so all four objects must outlive the router.
OutputDeviceRouter::OutputDeviceRouter(SettingsManager& settings, AudioSystem& audioSystem,
                                       AudioDeviceManager& deviceManager,
                                       LatencyTracker& latencyTracker)
    : settings_(settings),
      audioSystem_(audioSystem),
      deviceManager_(deviceManager),
      latencyTracker_(latencyTracker) {}

std::optional<AudioDeviceID> OutputDeviceRouter::preferredOutputDeviceID() {
    const auto uid = settings_.selectedAudioDeviceUID();
    if (!uid) {
        const auto device = audioSystem_.defaultOutputDevice();
        if (!device) {
            return std::nullopt;
        }
        // ID 0 counts as no device, and reading the name serves as a probe that the ID still
        // refers to a live one; the name itself is not used.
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
    // Being listed is not enough: the device manager's entry can name a device that the audio
    // system no longer answers for, so the same name probe is applied here.
    if (!audioSystem_.deviceName(device->deviceID)) {
        audioLog.error("Selected device '%s' is no longer valid. Stopping playback", uid->c_str());
        return std::nullopt;
    }
    audioLog.debug("Using selected device: %s (%s)", device->name.c_str(), uid->c_str());
    return device->deviceID;
}

std::optional<double> OutputDeviceRouter::detectHardwareSampleRate() {
    const auto device = preferredOutputDeviceID();
    if (!device) {
        audioLog.error("Preferred output device unavailable, using 44.1kHz fallback");
        // The 44.1 kHz in the message is not returned; an empty result leaves it to the caller to
        // supply a rate.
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

void OutputDeviceRouter::configureHardwareBufferSize(uint32_t frames, double sampleRate) {
    const auto device = preferredOutputDeviceID();
    if (!device) {
        audioLog.error("Cannot configure audio: preferred output device unavailable");
        return;
    }
    // A refused size is not fatal. The latency report below still runs, and it reads the frame
    // count back from the device, so it shows the size in effect and not the one requested.
    if (audioSystem_.setBufferFrameSize(*device, frames)) {
        char period[64];
        // The period is the length of one buffer: 512 frames at 48000 Hz log as 10.7 ms.
        // sampleRate serves only this text and is not sent to the device.
        std::snprintf(period, sizeof period, "%.1f", frames / sampleRate * 1000);
        audioLog.info("Hardware buffer configured: %u frames (~%sms)", frames, period);
    }
    reportHardwareLatency(audioSystem_, latencyTracker_, *device);
}

void OutputDeviceRouter::route(OutputStream& stream, AudioDeviceID device) {
    const auto uid = audioSystem_.deviceUID(device);
    if (!uid) {
        audioLog.error("Failed to get device UID for AudioQueue routing: %d",
                       kUIDUnavailableStatus);
        return;
    }
    // Streams are bound by UID, not by the numeric ID, which is why the UID is fetched first;
    // without it the stream is left untouched.
    if (const Status routed = stream.setDevice(*uid); !routed) {
        audioLog.error("Failed to set audio queue device: %d", routed.error().code);
        audioLog.reason(routed.error());
        return;
    }
    audioLog.info("Audio queue routed to device: %s", uid->c_str());
}

std::string OutputDeviceRouter::currentDeviceKey() {
    const auto uid = settings_.selectedAudioDeviceUID();
    if (uid) {
        // Unlike preferredOutputDeviceID, a chosen device that is not listed falls through to the
        // default device's key, so there is a key to look up a volume with even while nothing can
        // play.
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

void OutputDeviceRouter::refreshVolume() {
    // The mutex is held through the key lookup and the settings read, so nothing called from there
    // may call refreshVolume on the same thread. Relaxed order is enough for the store, as the
    // float is the only data handed to readers.
    std::lock_guard lock(volumeLock_);
    volume_.store(settings_.volumeForDevice(currentDeviceKey()), std::memory_order_relaxed);
}

}  // namespace clatterly
