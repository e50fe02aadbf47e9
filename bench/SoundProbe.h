// What the sink played and when, read without changing how the sound server runs: on
// PulseAudio a passive monitor stream (test::SinkRecorder::Mode::Passive), on PipeWire a
// passive native capture stream that asks for no quantum (PipeWireRecorder.h).
#pragma once

#include "support/PipeWireRecorder.h"
#include "support/PulseServer.h"
#include "support/SinkRecorder.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clatterly::bench {

class SoundProbe {
  public:
    using Clock = std::chrono::steady_clock;

    SoundProbe(test::SoundServerKind kind, const std::string& sink, uint32_t rate = 48000) {
        if (kind == test::SoundServerKind::PipeWire) {
            native_ = std::make_unique<test::PipeWireRecorder>(sink);
        } else {
            pulse_ = std::make_unique<test::SinkRecorder>(sink, rate, 128,
                                                          test::SinkRecorder::Mode::Passive);
        }
    }

    size_t frames() const { return native_ ? native_->frames() : pulse_->frames(); }
    std::vector<float> channel(int index, size_t fromFrame = 0) const {
        return native_ ? native_->channel(index, fromFrame) : pulse_->channel(index, fromFrame);
    }
    std::optional<size_t> waitForLoud(float threshold, size_t fromFrame,
                                      std::chrono::milliseconds timeout) {
        return native_ ? native_->waitForLoud(threshold, fromFrame, timeout)
                       : pulse_->waitForLoud(threshold, fromFrame, timeout);
    }
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout) {
        return native_ ? native_->waitForFrames(count, timeout)
                       : pulse_->waitForFrames(count, timeout);
    }
    Clock::time_point timeOfFrame(size_t frame) const {
        return native_ ? native_->timeOfFrame(frame) : pulse_->timeOfFrame(frame);
    }
    // Times the sink stopped (PulseAudio: suspended; PipeWire: the graph stopped running).
    int suspensions() const { return native_ ? native_->suspensions() : pulse_->suspensions(); }

  private:
    std::unique_ptr<test::PipeWireRecorder> native_;
    std::unique_ptr<test::SinkRecorder> pulse_;
};

}  // namespace clatterly::bench
