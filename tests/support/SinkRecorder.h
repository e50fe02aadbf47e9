#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clatterly::pulse {
class PulseConnection;
}

struct pa_stream;

namespace clatterly::test {

// Records what a sink plays, from its monitor source, as interleaved stereo float samples
// at `rate` (the sink's own rate records bit-exactly). Recording has started when the
// constructor returns (which can take up to two seconds on a sink nobody listened to yet);
// it goes on, on a client connection of its own, until stop() or the destructor, or until
// the server goes away. Connects to the server PULSE_SERVER names (see PulseServer).
// Throws std::runtime_error when the monitor cannot be opened.
//
// Two ways to listen (see Mode). Each fragment is copied and released inside the read
// callback: libpulse deadlocks when the server dies while another thread still holds a
// fragment (as pa_simple_read does).
class SinkRecorder {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Mode {
        // Asks the sink for a latency of one small fragment, which makes the null sink
        // render in small steps, so what a stream plays arrives here within a few
        // milliseconds. It also holds the sink at that latency and keeps it from
        // suspending: what other streams get from the sink is not what they get alone.
        Pinned,
        // Asks nothing of the sink: no latency, and it does not keep the sink from
        // suspending when idle, so the sink works as it would for the streams under test
        // alone. The sink then delivers what it renders in blocks as long as the streams
        // let it (up to two seconds on a null sink), each rendered when it starts to play;
        // timeOfFrame() takes the play time from the starts of those blocks.
        Passive,
    };

    explicit SinkRecorder(const std::string& sink, uint32_t rate = 48000,
                          uint32_t fragmentFrames = 128, Mode mode = Mode::Pinned);
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    void stop();

    uint32_t rate() const { return rate_; }
    // Frames recorded so far.
    size_t frames() const;
    // The interleaved samples recorded so far (from `fromFrame` on).
    std::vector<float> samples(size_t fromFrame = 0) const;
    // One channel (0 left, 1 right) of what was recorded so far.
    std::vector<float> channel(int index, size_t fromFrame = 0) const;

    // Waits until a frame at or after `fromFrame` has a sample whose magnitude reaches
    // `threshold`; returns its index, or nothing when the timeout passes first or the
    // recording ends.
    std::optional<size_t> waitForLoud(float threshold, size_t fromFrame,
                                      std::chrono::milliseconds timeout);
    // Waits until at least `count` frames are recorded; false on timeout or end.
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout);

    // When the sink played a recorded frame. The sink runs on the system's monotonic clock
    // at exactly `rate`, so frame f was played at T0 + f / rate.
    // Pinned: every read happens after its last frame was rendered in a small step, so the
    // earliest (read time - frame time) over all reads is the best estimate of T0. Good to
    // a fraction of a millisecond once a few hundred reads have been made.
    // Passive: a block is rendered and delivered when its first frame starts to play, so
    // the earliest (read time - time of the block's first frame) over the block starts
    // within a second of the frame is the estimate. Only nearby blocks count: a sink's
    // clock drifts from the system's (a null sink's by 250 ppm in 128-frame blocks, as it
    // rounds each block to whole microseconds), which a single T0 would add up over a long
    // recording. A suspended sink delivers nothing; after it resumes, T0 is found anew.
    Clock::time_point timeOfFrame(size_t frame) const;

    // Times the sink was suspended while recording (Passive only; Pinned keeps it awake).
    int suspensions() const;

    // Every delivery of data so far: when it arrived, its first frame and its length.
    struct Read {
        Clock::time_point time;
        size_t firstFrame;
        size_t frames;
    };
    std::vector<Read> reads() const;

    // True once the connection failed (for instance the server was killed).
    bool ended() const { return ended_; }

  private:
    static void onRead(pa_stream* stream, size_t bytes, void* self);
    static void onState(pa_stream* stream, void* self);
    static void onSuspended(pa_stream* stream, void* self);
    void append(const float* samples, size_t count);
    void notePassiveRead(Clock::time_point readTime, size_t firstFrame, size_t frames);
    void markEnded();

    static constexpr Clock::duration kUnknownOrigin = Clock::duration::max();

    uint32_t rate_;
    Mode mode_;
    std::unique_ptr<pulse::PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> samples_;
    std::vector<Read> reads_;
    Clock::duration origin_ = kUnknownOrigin;  // T0, since the clock's epoch

    // Passive: one run of the sink between suspensions, with the estimate of T0 that each
    // block start gives (read time - frames before it / rate), in frame order.
    struct BlockStart {
        size_t frame;
        Clock::duration origin;
    };
    struct Segment {
        size_t firstFrame = 0;
        std::vector<BlockStart> starts;
    };
    Clock::duration originNear(const Segment& segment, size_t frame) const;

    std::vector<Segment> segments_;  // in frame order; the last one is being recorded
    bool resumed_ = true;            // the next read starts a segment
    Clock::time_point lastRead_{};
    Clock::time_point burstStart_{};
    size_t burstFrames_ = 0;
    int suspensions_ = 0;
    std::atomic<bool> ended_{false};
};

}  // namespace clatterly::test
