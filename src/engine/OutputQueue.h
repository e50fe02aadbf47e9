#pragma once

#include "platform/OutputStream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace clatterly {

// One output stream with the buffers allocated for it. Destroying it disposes of the
// stream at once: no callback runs after the destructor returns.
// It has no lock of its own: OutputQueueController builds it before sharing it and calls
// it only under its lock after that.
class OutputQueue {
  public:
    explicit OutputQueue(std::unique_ptr<OutputStream> stream);

    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    OutputStream& stream() { return *stream_; }
    void appendBuffer(OutputBuffer* buffer) { buffers_.push_back(buffer); }
    size_t bufferCount() const { return buffers_.size(); }

    // Clears the first `bytes` of every buffer, enqueues them all again in order and
    // starts the stream.
    Status primeAndStart(uint32_t bytes);

  private:
    std::unique_ptr<OutputStream> stream_;
    std::vector<OutputBuffer*> buffers_;
};

}  // namespace clatterly
