// Records what a sink plays on PipeWire, with the time each frame played, without changing
// how the graph runs. It is a native capture stream on the sink's monitor that asks for no
// latency (so it never makes the quantum smaller) and whose links are passive (so it never
// keeps the sink awake). Each cycle's block comes with the graph's time for that cycle, so
// the play time of every frame is known exactly, however late the block is delivered.
//
// A libpulse monitor stream through pipewire-pulse cannot do this: pipewire-pulse turns its
// fragment size into a latency request (a 128-frame fragment pulls the quantum down to 256
// frames), and it delivers in fragment-sized pieces, so a fragment large enough to leave the
// quantum alone makes the arrival times useless for timing.
//
// Same reading interface as test::SinkRecorder (frames, channel, waitForLoud, waitForFrames,
// timeOfFrame, suspensions), so the benchmarks use either.
#pragma once

#include "support/NativeTestStream.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace clatterly::test {

class PipeWireRecorder {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint32_t kRate = 48000;

    // `sink` is the sink's node name. Returns once the stream is linked to the monitor (the
    // first block arrives whenever the graph next runs).
    explicit PipeWireRecorder(const std::string& sink) {
        samples_.reserve(size_t{kRate} * 2 * 60);
        pw_properties* properties = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
            "Production", PW_KEY_TARGET_OBJECT, sink.c_str(), PW_KEY_STREAM_CAPTURE_SINK, "true",
            PW_KEY_NODE_PASSIVE, "true", nullptr);
        // Linked once paused (or streaming when the graph already runs).
        stream_ = std::make_unique<NativeTestStream>(
            "pw-recorder", "Clatterly probe", PW_DIRECTION_INPUT, properties,
            PW_STREAM_STATE_PAUSED, [this](pw_stream* stream) { record(stream); });
    }

    ~PipeWireRecorder() { stream_.reset(); }
    PipeWireRecorder(const PipeWireRecorder&) = delete;
    PipeWireRecorder& operator=(const PipeWireRecorder&) = delete;

    uint32_t rate() const { return kRate; }

    size_t frames() const {
        std::lock_guard lock(mutex_);
        return samples_.size() / 2;
    }

    std::vector<float> channel(int index, size_t fromFrame = 0) const {
        std::lock_guard lock(mutex_);
        std::vector<float> result;
        for (size_t i = fromFrame * 2 + static_cast<size_t>(index); i < samples_.size(); i += 2) {
            result.push_back(samples_[i]);
        }
        return result;
    }

    std::optional<size_t> waitForLoud(float threshold, size_t fromFrame,
                                      std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        std::unique_lock lock(mutex_);
        size_t next = fromFrame * 2;
        for (;;) {
            for (; next < samples_.size(); ++next) {
                if (std::fabs(samples_[next]) >= threshold) {
                    return next / 2;
                }
            }
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
                for (; next < samples_.size(); ++next) {
                    if (std::fabs(samples_[next]) >= threshold) {
                        return next / 2;
                    }
                }
                return std::nullopt;
            }
        }
    }

    // Waits until `count` frames are recorded. The graph may be asleep (nothing plays, the
    // sink suspended): then no frames come, and this returns false at the timeout.
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return samples_.size() / 2 >= count; });
    }

    // When the sink played a recorded frame: its block's cycle time plus its place in it.
    Clock::time_point timeOfFrame(size_t frame) const {
        std::lock_guard lock(mutex_);
        auto block = std::upper_bound(blocks_.begin(), blocks_.end(), frame,
                                      [](size_t f, const Block& b) { return f < b.firstFrame; });
        if (block == blocks_.begin()) {
            return Clock::now();
        }
        --block;
        const auto offset = std::chrono::nanoseconds(
            static_cast<int64_t>((frame - block->firstFrame) * 1'000'000'000ull / kRate));
        return Clock::time_point(std::chrono::nanoseconds(block->nsec) + offset);
    }

    // Times the graph stopped running while recording (no cycle for over 200 ms): the sink
    // went idle or was suspended.
    int suspensions() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

    // Blocks seen so far and the frames of the last one: the graph's cycles and quantum.
    size_t cycles() const {
        std::lock_guard lock(mutex_);
        return blocks_.size();
    }
    uint32_t lastQuantum() const {
        std::lock_guard lock(mutex_);
        return lastQuantum_;
    }

  private:
    struct Block {
        size_t firstFrame;
        int64_t nsec;  // CLOCK_MONOTONIC time of the cycle that played it
    };

    // On the graph's real-time thread. A probe, not a product: a short lock is fine here.
    void record(pw_stream* stream) {
        pw_time time{};
        pw_stream_get_time_n(stream, &time, sizeof(time));
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream)) {
            const spa_data& data = buffer->buffer->datas[0];
            if (data.data != nullptr && data.chunk->size > 0) {
                const auto* samples = reinterpret_cast<const float*>(
                    static_cast<const uint8_t*>(data.data) + data.chunk->offset);
                append(samples, data.chunk->size / sizeof(float), time.now);
            }
            pw_stream_queue_buffer(stream, buffer);
        }
    }

    void append(const float* samples, size_t count, int64_t nsec) {
        {
            std::lock_guard lock(mutex_);
            if (!blocks_.empty() && nsec - blocks_.back().nsec > 200'000'000) {
                ++pauses_;
            }
            blocks_.push_back({samples_.size() / 2, nsec});
            lastQuantum_ = static_cast<uint32_t>(count / 2);
            samples_.insert(samples_.end(), samples, samples + count - count % 2);
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> samples_;
    std::vector<Block> blocks_;
    uint32_t lastQuantum_ = 0;
    int pauses_ = 0;
    std::unique_ptr<NativeTestStream> stream_;
};

}  // namespace clatterly::test
