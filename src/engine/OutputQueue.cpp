/*
 * Puts silence in line before the stream starts, so a restart begins with every buffer already
 * enqueued.
 */
#include "engine/OutputQueue.h"

#include <algorithm>
#include <cstring>

namespace clatterly {

OutputQueue::OutputQueue(std::unique_ptr<OutputStream> stream) : stream_(std::move(stream)) {}

Status OutputQueue::primeAndStart(uint32_t bytes) {
    for (OutputBuffer* buffer : buffers_) {
        // The clamp keeps memset inside the buffer when more bytes are asked for than it holds.
        const uint32_t size = std::min(bytes, buffer->capacityBytes);
        std::memset(buffer->data, 0, size);
        buffer->byteSize = size;
        stream_->enqueue(buffer);
    }
    return stream_->start();
}

}  // namespace clatterly
