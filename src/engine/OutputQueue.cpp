#include "engine/OutputQueue.h"

#include <algorithm>
#include <cstring>

namespace clatterly {

OutputQueue::OutputQueue(std::unique_ptr<OutputStream> stream) : stream_(std::move(stream)) {}

OutputQueue::~OutputQueue() {
    dispose();
}

void OutputQueue::appendBuffer(OutputBuffer* buffer) {
    std::lock_guard lock(lock_);
    buffers_.push_back(buffer);
}

size_t OutputQueue::bufferCount() const {
    std::lock_guard lock(lock_);
    return buffers_.size();
}

Status OutputQueue::start() {
    std::lock_guard lock(lock_);
    Status status = stream_->start();
    if (status) {
        started_ = true;
    }
    return status;
}

OutputQueue::Result OutputQueue::stopIfStarted() {
    std::lock_guard lock(lock_);
    if (!stream_) {
        return {Outcome::Disposed};
    }
    if (!started_) {
        return {Outcome::Skipped};
    }
    Status status = stream_->stop();
    if (status) {
        started_ = false;
    }
    return {Outcome::Done, std::move(status)};
}

OutputQueue::Result OutputQueue::primeAndStart(uint32_t bytes,
                                               const std::function<void(size_t)>& beforePriming) {
    std::lock_guard lock(lock_);
    if (!stream_) {
        return {Outcome::Disposed};
    }
    if (started_) {
        // Another request restarted it a moment ago; enqueueing the buffers twice would
        // put stale audio and extra latency ahead of the new sound.
        return {Outcome::Skipped};
    }
    beforePriming(buffers_.size());
    for (OutputBuffer* buffer : buffers_) {
        const uint32_t size = std::min(bytes, buffer->capacityBytes);
        std::memset(buffer->data, 0, size);
        buffer->byteSize = size;
        stream_->enqueue(buffer);
    }
    Status status = stream_->start();
    if (status) {
        started_ = true;
    }
    return {Outcome::Done, std::move(status)};
}

void OutputQueue::stopAndDispose() {
    // Disposed under the lock, so a stop or restart waiting for it finds the stream gone.
    // Disposing of a stream stops it at once; a stop() first would tell the back end that
    // the output rests (a PulseAudio stream then lets the sink work in long blocks) just
    // when a rebuild is about to put a new stream in its place.
    std::lock_guard lock(lock_);
    stream_.reset();
    started_ = false;
    buffers_.clear();
}

void OutputQueue::dispose() {
    std::lock_guard lock(lock_);
    stream_.reset();
    started_ = false;
    buffers_.clear();
}

}  // namespace clatterly
