#pragma once

#include "base/Result.h"

#include <cstdint>
#include <functional>
#include <string>

namespace clatterly {

// 32-bit float, interleaved, `channels` channels at `sampleRate` Hz.
struct StreamFormat {
    double sampleRate = 44100;
    uint32_t channels = 2;
    uint32_t bitsPerChannel = 32;
    uint32_t bytesPerFrame = 8;
};

// One buffer of an output stream. The stream owns the memory; the engine fills `data` and
// sets `byteSize` (the valid bytes) before handing it back with enqueue.
struct OutputBuffer {
    float* data = nullptr;
    uint32_t capacityBytes = 0;
    uint32_t byteSize = 0;
};

// An output stream with a ring of buffers: the engine allocates its buffers, primes and
// enqueues them, starts the stream; the stream plays each enqueued buffer in order and hands
// it back through the callback for refilling. Every operation returns its success or an
// Error in the back end's domain, with the back end's code (for the log lines) and its text.
// A success allocates nothing, so enqueue may be called from the callback. Destroying the
// stream disposes of it at once: no callback runs after the destructor returns.
//
// A stream can end without being asked to (the sound server dropped it, its device went
// away, the server died): it then hands no buffer back ever again, and says so once through
// the failure callback, so its owner can build a new one.
class OutputStream {
  public:
    // Called on the back end's audio thread, one buffer at a time.
    using Callback = std::function<void(OutputStream& stream, OutputBuffer& buffer)>;
    // Called at most once, on the back end's thread (never the real-time one), with the
    // reason the stream ended. It must only schedule work elsewhere, never call back into the
    // stream.
    using FailureCallback = std::function<void(const Error& error)>;

    virtual ~OutputStream() = default;

    // A buffer of `capacityBytes` owned by the stream, valid while the stream lives.
    virtual Result<OutputBuffer*> allocateBuffer(uint32_t capacityBytes) = 0;
    virtual Status enqueue(OutputBuffer* buffer) = 0;

    // Starts playing the enqueued buffers as soon as possible.
    virtual Status start() = 0;

    // Stops at once, dropping what is queued but keeping the allocated buffers, so the
    // stream can be primed and started again. Waits for a callback in progress: once it
    // returns, no callback runs until the next start, so the caller may refill every buffer.
    // A stop that fails leaves the stream playing with its buffers, as before the call.
    virtual Status stop() = 0;

    // Binds the stream to the device with this UID.
    virtual Status setDevice(const std::string& uid) = 0;

    // Who hears of the stream's end; set it before the first start.
    virtual void setFailureCallback(FailureCallback callback) = 0;
};

}  // namespace clatterly
