#pragma once

#include "platform/OutputStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace clatterly {

// The engine's output queue: one output stream with the buffers allocated for it.
// It is built on the main thread and then shared, so an idle stop (utility queue), a
// restart (playback threads) and the teardown of a rebuild (main thread) may reach it at
// the same time; its lock makes them take turns and lets a stop or restart that comes after
// the teardown see that the stream is gone instead of touching a disposed stream.
// The lock is never held while an engine lock is taken.
class OutputQueue {
  public:
    explicit OutputQueue(std::unique_ptr<OutputStream> stream);
    ~OutputQueue();

    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // --- Building, on the main thread, before the queue is shared.
    OutputStream& stream() { return *stream_; }
    void appendBuffer(OutputBuffer* buffer);
    Status start();

    // The buffers allocated for the stream; 0 once it is disposed. Any thread.
    size_t bufferCount() const;

    // --- Once shared, from any thread.
    enum class Outcome {
        Done,      // the stream was asked; `status` tells how it went
        Skipped,   // it was already in the wanted state
        Disposed,  // a rebuild has disposed of it
    };
    struct Result {
        Outcome outcome;
        Status status;
    };

    // Stops a started stream at once.
    Result stopIfStarted();

    // Clears the first `bytes` of every buffer, enqueues them all again in order and
    // starts a stopped stream. `beforePriming` runs first, with the buffer count.
    Result primeAndStart(uint32_t bytes, const std::function<void(size_t)>& beforePriming);

    // Stops and disposes of the stream at once; no callback runs after this returns.
    void stopAndDispose();
    // Disposes of a stream that never started.
    void dispose();

  private:
    mutable std::mutex lock_;
    std::unique_ptr<OutputStream> stream_;
    std::vector<OutputBuffer*> buffers_;
    bool started_ = false;
};

}  // namespace clatterly
