#pragma once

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
// it back through the callback for refilling. Every operation returns a status: 0 on
// success, a non-zero code (for the log lines) on failure. Destroying the stream disposes of
// it at once: no callback runs after the destructor returns.
class OutputStream {
  public:
    // Called on the back end's audio thread, one buffer at a time.
    using Callback = std::function<void(OutputStream& stream, OutputBuffer& buffer)>;

    virtual ~OutputStream() = default;

    virtual int allocateBuffer(uint32_t capacityBytes, OutputBuffer** buffer) = 0;
    virtual int enqueue(OutputBuffer* buffer) = 0;

    // Starts playing the enqueued buffers as soon as possible.
    virtual int start() = 0;

    // Stops at once, dropping what is queued but keeping the allocated buffers, so the
    // stream can be primed and started again. Waits for a callback in progress: once it
    // returns, no callback runs until the next start, so the caller may refill every buffer.
    virtual int stop() = 0;

    // Binds the stream to the device with this UID.
    virtual int setDevice(const std::string& uid) = 0;
};

}  // namespace clatterly
