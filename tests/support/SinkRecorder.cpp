#include "support/SinkRecorder.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace clatterly::test {

SinkRecorder::SinkRecorder(const std::string& sink, uint32_t rate, uint32_t fragmentFrames)
    : rate_(rate), fragmentFrames_(fragmentFrames) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = rate;
    spec.channels = 2;
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = fragmentFrames * 2 * sizeof(float);
    std::string monitor = sink + ".monitor";
    int error = 0;
    connection_ = pa_simple_new(nullptr, "clatterly-test-recorder", PA_STREAM_RECORD,
                                monitor.c_str(), "monitor", &spec, nullptr, &attributes, &error);
    if (connection_ == nullptr) {
        throw std::runtime_error("cannot record " + monitor + ": " + pa_strerror(error));
    }
    thread_ = std::thread([this] { run(); });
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
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (connection_ != nullptr) {
        pa_simple_free(connection_);
        connection_ = nullptr;
    }
}

void SinkRecorder::run() {
    std::vector<float> chunk(fragmentFrames_ * 2);
    while (!stopping_) {
        int error = 0;
        if (pa_simple_read(connection_, chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
            break;
        }
        Clock::time_point readTime = Clock::now();
        {
            std::lock_guard lock(mutex_);
            samples_.insert(samples_.end(), chunk.begin(), chunk.end());
            auto framesSoFar =
                std::chrono::duration<double>(static_cast<double>(samples_.size() / 2) / rate_);
            auto origin = readTime.time_since_epoch() -
                          std::chrono::duration_cast<Clock::duration>(framesSoFar);
            origin_ = std::min(origin_, origin);
        }
        changed_.notify_all();
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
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

SinkRecorder::Clock::time_point SinkRecorder::timeOfFrame(size_t frame) const {
    std::lock_guard lock(mutex_);
    if (origin_ == kUnknownOrigin) {
        return Clock::now();
    }
    auto offset = std::chrono::duration<double>(static_cast<double>(frame) / rate_);
    return Clock::time_point(origin_ + std::chrono::duration_cast<Clock::duration>(offset));
}

}  // namespace clatterly::test
