#pragma once

#include "platform/AudioSystem.h"
#include "platform/OutputStream.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace clatterly {

class AudioDeviceManager;
class LatencyTracker;
class SettingsManager;

// Which device the engine plays on: the chosen one or the system default, its rate and
// buffer size, binding a stream to it, and the volume stored for it.
//
// Threads: any. Nothing here waits for the engine; the render callback reads volume()
// without a lock.
class OutputDeviceRouter {
  public:
    OutputDeviceRouter(SettingsManager& settings, AudioSystem& audioSystem,
                       AudioDeviceManager& deviceManager, LatencyTracker& latencyTracker);

    OutputDeviceRouter(const OutputDeviceRouter&) = delete;
    OutputDeviceRouter& operator=(const OutputDeviceRouter&) = delete;

    // The chosen device while it is listed and valid; the system default while none is
    // chosen. A chosen device that is missing never falls back to the default. Logs why
    // there is none.
    std::optional<AudioDeviceID> preferredOutputDeviceID();

    // The preferred device's rate, logged; none when it cannot be read.
    std::optional<double> detectHardwareSampleRate();

    // Asks the preferred device for buffers of `frames` and reports its latency.
    void configureHardwareBufferSize(uint32_t frames, double sampleRate);

    // Binds the stream to the device; on failure the stream plays wherever the sound
    // server puts it.
    void route(OutputStream& stream, AudioDeviceID device);

    // The key under which the volume of the device in use is stored: the chosen device's
    // UID if listed, else the default device's UID, else "default".
    std::string currentDeviceKey();

    // Loads the volume stored for the device in use.
    void refreshVolume();
    float volume() const { return volume_.load(std::memory_order_relaxed); }

  private:
    SettingsManager& settings_;
    AudioSystem& audioSystem_;
    AudioDeviceManager& deviceManager_;
    LatencyTracker& latencyTracker_;

    // Held while a refresh reads the stored volume and publishes it, so that of two
    // refreshes at once the later one's value stands.
    std::mutex volumeLock_;
    std::atomic<float> volume_{0.5f};
};

}  // namespace clatterly
