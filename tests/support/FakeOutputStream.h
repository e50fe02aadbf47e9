#pragma once

#include "platform/OutputStream.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace clatterly::test {

class FakeAudioSystem;

// An output stream that plays nothing by itself: the test decides when a buffer has "played"
// by calling playNext() (or FakeAudioSystem::renderNext() from a thread that plays the
// audio thread), which hands the oldest queued buffer back through the callback.
//
// Every operation first asks its FakeAudioSystem for a scripted status (see StreamOp), so a
// test can make creation, allocation, enqueue, start, stop or device binding fail.
// Newly allocated buffers are filled with `kUninitializedSample` so a test notices a buffer
// that was queued without being cleared first. All members are safe from any thread.
class FakeOutputStream final : public OutputStream {
  public:
    static constexpr float kUninitializedSample = 7.0f;

    FakeOutputStream(FakeAudioSystem& system, StreamFormat format, Callback callback);
    ~FakeOutputStream() override;

    Result<OutputBuffer*> allocateBuffer(uint32_t capacityBytes) override;
    Status enqueue(OutputBuffer* buffer) override;
    Status start() override;
    Status stop() override;
    Status setDevice(const std::string& uid) override;
    void setFailureCallback(FailureCallback callback) override;

    // Ends the stream as a server that drops it would: no buffer comes back any more (until
    // a new start) and the failure callback hears `status` (as fakeError), on the calling
    // thread.
    void fail(int status);

    // Hands the oldest queued buffer back through the callback on the calling thread, as
    // the back end does once the buffer has played. Does nothing and returns null while
    // the stream is stopped or nothing is queued; otherwise returns the buffer as the
    // callback left it (valid while the stream lives).
    OutputBuffer* playNext();

    const StreamFormat& format() const { return format_; }
    bool isStarted() const;
    std::string deviceUID() const;
    size_t bufferCount() const;
    size_t queuedCount() const;
    // The queued buffers, oldest first.
    std::vector<OutputBuffer*> queuedBuffers() const;
    OutputBuffer* buffer(size_t index) const;
    size_t startCount() const;
    size_t stopCount() const;
    size_t callbackCount() const;

    // What happened to the stream, in order: "allocate", "enqueue <index>", "start",
    // "stop", "setDevice <uid>", each with " failed <status>" appended when it failed, and
    // "ended <status>" for fail().
    std::vector<std::string> events() const;

  private:
    struct Storage {
        OutputBuffer buffer;
        std::vector<float> samples;
    };

    int indexOf(const OutputBuffer* buffer) const;  // -1 when not ours; caller holds mutex_
    void record(std::string event, int status);

    FakeAudioSystem& system_;
    const StreamFormat format_;
    const Callback callback_;
    FailureCallback onFailure_;

    // Held while the callback runs, so stop() and the destructor wait for it as a real back
    // end does.
    std::mutex callbackMutex_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Storage>> buffers_;
    std::deque<OutputBuffer*> queued_;
    bool started_ = false;
    std::string deviceUID_;
    size_t startCount_ = 0;
    size_t stopCount_ = 0;
    size_t callbackCount_ = 0;
    std::vector<std::string> events_;
};

}  // namespace clatterly::test
