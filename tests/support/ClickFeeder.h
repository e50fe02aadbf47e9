// An output stream under test, fed by a render callback that plays silence, or a click once
// asked to, and notes which buffers come back to it.
#pragma once

#include "platform/OutputStream.h"
#include "support/StatusCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace clatterly::test {

class ClickFeeder {
  public:
    explicit ClickFeeder(std::vector<float> click) : click_(std::move(click)) {}

    void render(OutputStream& stream, OutputBuffer& buffer) {
        {
            std::lock_guard lock(mutex_);
            returned_.push_back(&buffer);
        }
        const size_t samples = buffer.capacityBytes / sizeof(float);
        for (size_t i = 0; i < samples; ++i) {
            const size_t position = position_;
            const bool sounding = playing_ && position < click_.size();
            buffer.data[i] = sounding ? click_[position] : 0.0f;
            if (sounding) {
                ++position_;
            }
        }
        buffer.byteSize = buffer.capacityBytes;
        ++callbacks_;
        stream.enqueue(&buffer);
    }
    OutputStream::Callback callback() {
        return [this](OutputStream& stream, OutputBuffer& buffer) { render(stream, buffer); };
    }
    void play() {
        position_ = 0;
        playing_ = true;
    }
    int callbacks() const { return callbacks_; }
    std::vector<OutputBuffer*> returned() {
        std::lock_guard lock(mutex_);
        return returned_;
    }

  private:
    std::vector<float> click_;
    std::atomic<size_t> position_{0};
    std::atomic<bool> playing_{false};
    std::atomic<int> callbacks_{0};
    std::mutex mutex_;
    std::vector<OutputBuffer*> returned_;
};

struct StreamUnderTest {
    std::unique_ptr<OutputStream> stream;
    std::vector<OutputBuffer*> buffers;
};

// Gives `stream` three buffers of `frames` stereo float frames and binds it to `device`.
inline StreamUnderTest withBuffers(std::unique_ptr<OutputStream> stream, uint32_t frames,
                                   const std::string& device) {
    StreamUnderTest result{std::move(stream), {}};
    for (int i = 0; i < 3; ++i) {
        auto buffer = result.stream->allocateBuffer(frames * 8);
        EXPECT_EQ(statusCode(buffer), 0);
        result.buffers.push_back(buffer ? *buffer : nullptr);
    }
    EXPECT_EQ(statusCode(result.stream->setDevice(device)), 0);
    return result;
}

// Fills every buffer with `level` and enqueues it, as the engine primes a stream.
inline void prime(StreamUnderTest& stream, float level = 0.0f) {
    for (OutputBuffer* buffer : stream.buffers) {
        std::fill_n(buffer->data, buffer->capacityBytes / sizeof(float), level);
        buffer->byteSize = buffer->capacityBytes;
        ASSERT_EQ(statusCode(stream.stream->enqueue(buffer)), 0);
    }
}

}  // namespace clatterly::test
