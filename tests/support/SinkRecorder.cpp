#include "support/SinkRecorder.h"

#include "platform/linux/pulse/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/stream.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace clatterly::test {

SinkRecorder::SinkRecorder(const std::string& sink, uint32_t rate, uint32_t fragmentFrames,
                           Mode mode)
    : rate_(rate),
      mode_(mode),
      connection_(std::make_unique<pulse::PulseConnection>("clatterly-test-recorder")) {
    const std::string monitor = sink + ".monitor";
    {
        pulse::MainloopLock lock(connection_->loop());
        pa_context* context = connection_->readyContext();
        if (context == nullptr) {
            throw std::runtime_error("no server to record " + monitor + " from");
        }
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 2};
        stream_ = pa_stream_new(context, "monitor", &spec, nullptr);
        pa_stream_set_read_callback(stream_, &SinkRecorder::onRead, this);
        pa_stream_set_state_callback(stream_, &SinkRecorder::onState, this);
        pa_stream_set_suspended_callback(stream_, &SinkRecorder::onSuspended, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
        attributes.fragsize = fragmentFrames * 2 * sizeof(float);
        // Without PA_STREAM_ADJUST_LATENCY the fragment size only sets how the data is cut
        // up for sending, not what the sink is asked for.
        const auto flags =
            mode == Mode::Pinned ? PA_STREAM_ADJUST_LATENCY : PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND;
        pa_stream_connect_record(stream_, monitor.c_str(), &attributes, flags);
        connection_->waitUntil([this] {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            std::string error = pa_strerror(connection_->lastError());
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            pa_stream_unref(stream_);
            stream_ = nullptr;
            throw std::runtime_error("cannot record " + monitor + ": " + error);
        }
    }
    if (mode == Mode::Passive) {
        // A suspended sink delivers nothing until a stream plays; a running one delivers
        // its next block within two seconds.
        return;
    }
    // A null sink that nobody listened to renders up to two seconds ahead and then sleeps;
    // only once the monitor delivers data does it render in the small steps asked for here,
    // so recording counts as started from then on.
    if (!waitForFrames(1, std::chrono::seconds(15))) {
        stop();
        throw std::runtime_error("no data from " + monitor);
    }
}

SinkRecorder::~SinkRecorder() {
    stop();
}

void SinkRecorder::stop() {
    if (!connection_) {
        return;
    }
    {
        pulse::MainloopLock lock(connection_->loop());
        if (stream_ != nullptr) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
                pa_stream_disconnect(stream_);
            }
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }
    connection_.reset();
    markEnded();
}

void SinkRecorder::onRead(pa_stream* stream, size_t, void* self) {
    auto* recorder = static_cast<SinkRecorder*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
            return;
        }
        if (bytes == 0) {
            return;
        }
        if (data != nullptr) {
            recorder->append(static_cast<const float*>(data), bytes / sizeof(float));
        } else {
            // A hole: the server had nothing there.
            std::vector<float> silence(bytes / sizeof(float), 0.0f);
            recorder->append(silence.data(), silence.size());
        }
        pa_stream_drop(stream);
    }
}

void SinkRecorder::onState(pa_stream* stream, void* self) {
    auto* recorder = static_cast<SinkRecorder*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        recorder->markEnded();
    }
    recorder->connection_->signal();
}

void SinkRecorder::onSuspended(pa_stream* stream, void* self) {
    auto* recorder = static_cast<SinkRecorder*>(self);
    std::lock_guard lock(recorder->mutex_);
    if (pa_stream_is_suspended(stream) == 1) {
        ++recorder->suspensions_;
    }
    // Whatever comes next was rendered after a pause of the sink's clock.
    recorder->resumed_ = true;
}

int SinkRecorder::suspensions() const {
    std::lock_guard lock(mutex_);
    return suspensions_;
}

void SinkRecorder::notePassiveRead(Clock::time_point readTime, size_t firstFrame, size_t frames) {
    // A block's fragments arrive back to back; the next block comes when the sink wakes up
    // again, about one block later. A pause of less than half a block inside a burst is the
    // reader being late, not a new block, whose first frame would be taken for played. A
    // burst that has lasted half its length or more is a run of small blocks, though: its
    // start was missed (two blocks read back to back), and the reads come in real time.
    const auto burstLength = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(burstFrames_) / rate_));
    const auto gap = readTime - lastRead_;
    bool blockStart = false;
    if (resumed_ || segments_.empty()) {
        segments_.push_back({firstFrame, {}});
        resumed_ = false;
        blockStart = true;
    } else {
        blockStart = gap >= std::chrono::milliseconds(1) &&
                     std::max(gap, readTime - burstStart_) >= burstLength / 2;
    }
    if (blockStart) {
        burstFrames_ = 0;
        burstStart_ = readTime;
        const auto framesBefore =
            std::chrono::duration<double>(static_cast<double>(firstFrame) / rate_);
        segments_.back().starts.push_back(
            {firstFrame, readTime.time_since_epoch() -
                             std::chrono::duration_cast<Clock::duration>(framesBefore)});
    }
    burstFrames_ += frames;
    lastRead_ = readTime;
}

void SinkRecorder::append(const float* samples, size_t count) {
    Clock::time_point readTime = Clock::now();
    {
        std::lock_guard lock(mutex_);
        if (mode_ == Mode::Passive) {
            notePassiveRead(readTime, samples_.size() / 2, count / 2);
        }
        reads_.push_back({readTime, samples_.size() / 2, count / 2});
        samples_.insert(samples_.end(), samples, samples + count - count % 2);
        auto framesSoFar =
            std::chrono::duration<double>(static_cast<double>(samples_.size() / 2) / rate_);
        auto origin =
            readTime.time_since_epoch() - std::chrono::duration_cast<Clock::duration>(framesSoFar);
        origin_ = std::min(origin_, origin);
    }
    changed_.notify_all();
}

void SinkRecorder::markEnded() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

std::vector<SinkRecorder::Read> SinkRecorder::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

size_t SinkRecorder::frames() const {
    std::lock_guard lock(mutex_);
    return samples_.size() / 2;
}

std::vector<float> SinkRecorder::samples(size_t fromFrame) const {
    std::lock_guard lock(mutex_);
    size_t from = std::min(fromFrame * 2, samples_.size());
    return {samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end()};
}

std::vector<float> SinkRecorder::channel(int index, size_t fromFrame) const {
    std::lock_guard lock(mutex_);
    std::vector<float> result;
    for (size_t i = fromFrame * 2 + static_cast<size_t>(index); i < samples_.size(); i += 2) {
        result.push_back(samples_[i]);
    }
    return result;
}

std::optional<size_t> SinkRecorder::waitForLoud(float threshold, size_t fromFrame,
                                                std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    size_t next = fromFrame * 2;
    for (;;) {
        for (; next < samples_.size(); ++next) {
            if (std::fabs(samples_[next]) >= threshold) {
                return next / 2;
            }
        }
        if (ended_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; next < samples_.size(); ++next) {
                if (std::fabs(samples_[next]) >= threshold) {
                    return next / 2;
                }
            }
            return std::nullopt;
        }
    }
}

bool SinkRecorder::waitForFrames(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return samples_.size() / 2 >= count || ended_;
    }) && samples_.size() / 2 >= count;
}

SinkRecorder::Clock::duration SinkRecorder::originNear(const Segment& segment, size_t frame) const {
    const auto& starts = segment.starts;
    if (starts.empty()) {
        return kUnknownOrigin;
    }
    const size_t reach = rate_;  // a second of frames either side
    auto from =
        std::lower_bound(starts.begin(), starts.end(), frame > reach ? frame - reach : 0,
                         [](const BlockStart& start, size_t value) { return start.frame < value; });
    auto to =
        std::upper_bound(from, starts.end(), frame + reach,
                         [](size_t value, const BlockStart& start) { return value < start.frame; });
    if (from == to) {
        // No block started nearby (a long block): the closest start on either side.
        auto next = std::lower_bound(
            starts.begin(), starts.end(), frame,
            [](const BlockStart& start, size_t value) { return start.frame < value; });
        from = next == starts.begin() ? next : next - 1;
        to = next == starts.end() ? next : next + 1;
    }
    return std::min_element(
               from, to,
               [](const BlockStart& a, const BlockStart& b) { return a.origin < b.origin; })
        ->origin;
}

SinkRecorder::Clock::time_point SinkRecorder::timeOfFrame(size_t frame) const {
    std::lock_guard lock(mutex_);
    Clock::duration origin = origin_;
    if (mode_ == Mode::Passive) {
        origin = kUnknownOrigin;
        for (const Segment& segment : segments_) {
            if (segment.firstFrame <= frame) {
                origin = originNear(segment, frame);
            }
        }
    }
    if (origin == kUnknownOrigin) {
        return Clock::now();
    }
    auto offset = std::chrono::duration<double>(static_cast<double>(frame) / rate_);
    return Clock::time_point(origin + std::chrono::duration_cast<Clock::duration>(offset));
}

}  // namespace clatterly::test
