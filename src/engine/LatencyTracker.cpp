/*
 * Computes a device's output latency from its frame counts and sample rate, logs it as a table and
 * keeps the total for readers on other threads. reportHardwareLatency does the reading and
 * formatting, then hands the total to the tracker, which stores it in a queued task. Tracker state
 * sits in a shared block under a mutex, and tasks refer to it weakly, so a task may outlive the
 * tracker. Two lookups convert latency points to and from their text.
 */
#include "engine/LatencyTracker.h"

#include "base/Log.h"

#include <cstdio>
#include <string>

namespace clatterly {

namespace {

// Both lookups scan this table, so a new LatencyPoint needs a row here; without one its text is
// empty and its name is not recognised.
constexpr std::pair<LatencyPoint, std::string_view> kRawValues[] = {
    {LatencyPoint::keyEventReceived, "Key Event Received"},
    {LatencyPoint::soundEngineInvoked, "Sound Engine Invoked"},
    {LatencyPoint::soundSelected, "Sound Selected"},
    {LatencyPoint::bufferScheduling, "Buffer Scheduling"},
    {LatencyPoint::playbackStarted, "Playback Started"},
};

// One report line: the label padded with spaces to 20 characters, then the value.
template <typename Value>
void appendLine(std::string& report, const char* label, const char* valueFormat, Value value) {
    // snprintf cuts a longer piece at 127 characters. The format is not checked against Value
    // here, so each caller must pass a matching type, as the cast to int for %d does.
    char line[128];
    std::snprintf(line, sizeof line, "%-20s", label);
    report += line;
    std::snprintf(line, sizeof line, valueFormat, value);
    report += line;
}

}  // namespace

std::string_view latencyPointRawValue(LatencyPoint point) {
    for (const auto& [candidate, raw] : kRawValues) {
        if (candidate == point) {
            return raw;
        }
    }
    return {};
}

std::optional<LatencyPoint> latencyPointFromRawValue(std::string_view rawValue) {
    for (const auto& [point, raw] : kRawValues) {
        if (raw == rawValue) {
            return point;
        }
    }
    return std::nullopt;
}

LatencyTracker::LatencyTracker(Dispatcher& dispatcher)
    : dispatcher_(dispatcher), state_(std::make_shared<State>()) {}

LatencyTracker::~LatencyTracker() = default;

void LatencyTracker::setHardwareLatency(double milliseconds) {
    // Numbered on the calling thread, before queueing, so the number reflects the order of calls
    // and not the order in which tasks run.
    const uint64_t sequence = ++nextSequence_;
    std::weak_ptr<State> weak = state_;
    dispatcher_.async(Queue::UserInteractive, [weak, sequence, milliseconds] {
        // A task that runs after the tracker is destroyed finds no state and does nothing.
        auto state = weak.lock();
        if (!state) {
            return;
        }
        std::lock_guard lock(state->mutex);
        // Numbers start at 1 and appliedSequence at 0, so the first write passes. If call 2 runs
        // before call 1, appliedSequence is already 2 and the older value is dropped.
        if (sequence > state->appliedSequence) {
            state->appliedSequence = sequence;
            state->measuredHardwareLatencyMs = milliseconds;
        }
    });
}

double LatencyTracker::measuredHardwareLatencyMs() const {
    std::lock_guard lock(state_->mutex);
    return state_->measuredHardwareLatencyMs;
}

size_t LatencyTracker::measurementCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->measurements.size();
}

double reportHardwareLatency(AudioSystem& audioSystem, LatencyTracker& tracker,
                             AudioDeviceID device) {
    const double rate = audioSystem.nominalSampleRate(device).value_or(0.0);
    const uint32_t frames = audioSystem.bufferFrameSize(device).value_or(0);
    const uint32_t deviceFrames = audioSystem.deviceLatencyFrames(device).value_or(0);
    const uint32_t safetyFrames = audioSystem.safetyOffsetFrames(device).value_or(0);

    // With a failed rate read these are divisions by zero and print as inf or nan.
    const double ioMs = frames / rate * 1000;
    // Frames divided by frames per second, times 1000: at 48000 Hz, 512 buffer frames are 10.67
    // ms, 48 device frames 1.00 ms and 96 safety frames 2.00 ms, 13.67 ms in total.
    const double deviceMs = deviceFrames / rate * 1000;
    const double safetyMs = safetyFrames / rate * 1000;
    const double total = ioMs + deviceMs + safetyMs;

    std::string report = "Audio Hardware Latency:\n\n";
    appendLine(report, "Sample Rate:", "%.1f kHz\n", rate / 1000);
    appendLine(report, "Buffer Size:", "%d frames\n", static_cast<int>(frames));
    appendLine(report, "- I/O Latency:", "%.2f ms\n", ioMs);
    appendLine(report, "- Device Latency:", "%.2f ms\n", deviceMs);
    appendLine(report, "- Safety Offset:", "%.2f ms\n", safetyMs);
    appendLine(report, "Total:", "%.2f ms\n", total);
    latencyLog.debugReport(report);

    // Only queued here, so measuredHardwareLatencyMs may still give the previous value just after
    // this returns; the caller gets the new total directly.
    tracker.setHardwareLatency(total);
    return total;
}

}  // namespace clatterly
