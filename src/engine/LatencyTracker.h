#pragma once

#include "base/Dispatcher.h"
#include "base/Uuid.h"
#include "platform/AudioSystem.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace clatterly {

// The stages a keystroke passes on its way to the speaker.
enum class LatencyPoint {
    keyEventReceived,
    soundEngineInvoked,
    soundSelected,
    bufferScheduling,
    playbackStarted,
};

// "Key Event Received", "Sound Engine Invoked", "Sound Selected", "Buffer Scheduling",
// "Playback Started".
std::string_view latencyPointRawValue(LatencyPoint point);
std::optional<LatencyPoint> latencyPointFromRawValue(std::string_view rawValue);

// The timing record of one keystroke, keyed by the latencyId its requests carry.
struct LatencyMeasurement {
    Uuid id;
    double startTime = 0;
    std::unordered_map<LatencyPoint, double> checkpoints;
};

// Holds the output latency of the last hardware report, and the per-keystroke records
// (which no code fills yet: requests carry an absent latencyId). Fields are written only
// by the tracker's own serial work on the user-interactive queue; reads are from any thread.
class LatencyTracker {
  public:
    explicit LatencyTracker(Dispatcher& dispatcher);
    ~LatencyTracker();

    LatencyTracker(const LatencyTracker&) = delete;
    LatencyTracker& operator=(const LatencyTracker&) = delete;

    // Stores the value asynchronously; the caller does not wait. Any thread.
    void setHardwareLatency(double milliseconds);

    double measuredHardwareLatencyMs() const;
    size_t measurementCount() const;

  private:
    struct State {
        mutable std::mutex mutex;
        // Writes apply in submission order even when the pool runs two of them at once.
        uint64_t appliedSequence = 0;
        double measuredHardwareLatencyMs = 0;
        std::unordered_map<Uuid, LatencyMeasurement> measurements;
    };

    Dispatcher& dispatcher_;
    std::shared_ptr<State> state_;
    std::atomic<uint64_t> nextSequence_{0};
};

// Reads the device's rate, buffer size, latency and safety offset (a failed read counts
// as 0), logs the latency report at debug level, stores the total in the tracker and
// returns it in milliseconds. Runs on the thread that configures the buffer size.
double reportHardwareLatency(AudioSystem& audioSystem, LatencyTracker& tracker,
                             AudioDeviceID device);

}  // namespace clatterly
