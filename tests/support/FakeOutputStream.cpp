/*
 * Models a buffer-queue audio stream whose playback is stepped by the test. Buffers are allocated
 * once and owned by the stream; enqueue puts a pointer in the queue, and playNext takes the oldest
 * out and gives it to the callback, which may queue it again. Operations fetch their scripted
 * status from the audio system first, then change state and log the outcome under mutex_.
 * callbackMutex_ marks a callback in progress and, where both are needed, is taken before mutex_.
 */
#include "support/FakeOutputStream.h"

#include "support/FakeAudioSystem.h"

#include <algorithm>

namespace clatterly::test {

FakeOutputStream::FakeOutputStream(FakeAudioSystem& system, StreamFormat format, Callback callback)
    : system_(system), format_(format), callback_(std::move(callback)) {
    system_.registerStream(this);
}

FakeOutputStream::~FakeOutputStream() {
    // Waits for a buffer that is playing on another thread, like a real disposal.
    system_.unregisterStream(this);
    // Unregistering covers renders that go through the audio system; this lock also waits for a
    // playNext called directly on the stream.
    std::lock_guard callback(callbackMutex_);
}

int FakeOutputStream::indexOf(const OutputBuffer* buffer) const {
    for (size_t i = 0; i < buffers_.size(); ++i) {
        if (&buffers_[i]->buffer == buffer) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void FakeOutputStream::record(std::string event, int status) {
    if (status != 0) {
        event += " failed " + std::to_string(status);
    }
    events_.push_back(std::move(event));
}

Result<OutputBuffer*> FakeOutputStream::allocateBuffer(uint32_t capacityBytes) {
    // Fetched before locking, so the stream does not hold its own lock while it calls into the
    // audio system.
    const int status = system_.nextStatus(StreamOp::Allocate);
    std::lock_guard lock(mutex_);
    record("allocate", status);
    if (status != 0) {
        return fakeError(status);
    }
    // Each buffer has its own heap block, so the pointer handed out stays valid when buffers_
    // grows.
    auto storage = std::make_unique<Storage>();
    // Rounds up to whole floats: with 4-byte floats, 10 bytes give (10 + 3) / 4 = 3 samples, while
    // capacityBytes stays 10.
    storage->samples.assign((capacityBytes + sizeof(float) - 1) / sizeof(float),
                            kUninitializedSample);
    storage->buffer.data = storage->samples.data();
    storage->buffer.capacityBytes = capacityBytes;
    storage->buffer.byteSize = 0;
    OutputBuffer* buffer = &storage->buffer;
    buffers_.push_back(std::move(storage));
    return buffer;
}

Status FakeOutputStream::enqueue(OutputBuffer* buffer) {
    int status = system_.nextStatus(StreamOp::Enqueue);
    std::lock_guard lock(mutex_);
    const int index = indexOf(buffer);
    // A scripted failure wins over the checks below. They run in this order so that a foreign
    // pointer, logged as index -1, is never dereferenced for its sizes.
    if (status == 0 && index < 0) {
        status = -50;  // not a buffer of this stream
    }
    if (status == 0 && std::find(queued_.begin(), queued_.end(), buffer) != queued_.end()) {
        status = -66;  // already queued
    }
    if (status == 0 && buffer->byteSize > buffer->capacityBytes) {
        status = -67;
    }
    record("enqueue " + std::to_string(index), status);
    if (status == 0) {
        queued_.push_back(buffer);
    }
    return fakeStatus(status);
}

Status FakeOutputStream::start() {
    const int status = system_.nextStatus(StreamOp::Start);
    std::lock_guard lock(mutex_);
    record("start", status);
    if (status == 0) {
        started_ = true;
        ++startCount_;
    }
    return fakeStatus(status);
}

Status FakeOutputStream::stop() {
    const int status = system_.nextStatus(StreamOp::Stop);
    // Waits for a running callback, so none is in progress once stop returns. For the same reason
    // the callback must not call stop: it would wait for itself.
    std::lock_guard callback(callbackMutex_);
    std::lock_guard lock(mutex_);
    record("stop", status);
    // A failed stop leaves the stream started and its queue intact, so buffers can still play.
    if (status == 0) {
        started_ = false;
        queued_.clear();
        ++stopCount_;
    }
    return fakeStatus(status);
}

Status FakeOutputStream::setDevice(const std::string& uid) {
    const int status = system_.nextStatus(StreamOp::SetDevice);
    std::lock_guard lock(mutex_);
    record("setDevice " + uid, status);
    if (status == 0) {
        deviceUID_ = uid;
    }
    return fakeStatus(status);
}

void FakeOutputStream::setFailureCallback(FailureCallback callback) {
    std::lock_guard lock(mutex_);
    onFailure_ = std::move(callback);
}

void FakeOutputStream::fail(int status) {
    FailureCallback onFailure;
    {
        std::lock_guard lock(mutex_);
        events_.push_back("ended " + std::to_string(status));
        started_ = false;
        queued_.clear();
        onFailure = onFailure_;
    }
    // Called on a copy and without the lock, so the handler may use the stream, for example to
    // start it again. Stops made by fail are not added to stopCount_.
    if (onFailure) {
        onFailure(fakeError(status));
    }
}

OutputBuffer* FakeOutputStream::playNext() {
    std::lock_guard callback(callbackMutex_);
    OutputBuffer* buffer = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!started_ || queued_.empty()) {
            return nullptr;
        }
        buffer = queued_.front();
        // Removed before the callback runs; otherwise queueing the same buffer again would be
        // refused as already queued.
        queued_.pop_front();
        ++callbackCount_;
    }
    // The callback runs without the stream's lock, as it enqueues the buffer again.
    if (callback_) {
        callback_(*this, *buffer);
    }
    return buffer;
}

bool FakeOutputStream::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::string FakeOutputStream::deviceUID() const {
    std::lock_guard lock(mutex_);
    return deviceUID_;
}

size_t FakeOutputStream::bufferCount() const {
    std::lock_guard lock(mutex_);
    return buffers_.size();
}

size_t FakeOutputStream::queuedCount() const {
    std::lock_guard lock(mutex_);
    return queued_.size();
}

std::vector<OutputBuffer*> FakeOutputStream::queuedBuffers() const {
    std::lock_guard lock(mutex_);
    return {queued_.begin(), queued_.end()};
}

OutputBuffer* FakeOutputStream::buffer(size_t index) const {
    std::lock_guard lock(mutex_);
    return index < buffers_.size() ? &buffers_[index]->buffer : nullptr;
}

size_t FakeOutputStream::startCount() const {
    std::lock_guard lock(mutex_);
    return startCount_;
}

size_t FakeOutputStream::stopCount() const {
    std::lock_guard lock(mutex_);
    return stopCount_;
}

size_t FakeOutputStream::callbackCount() const {
    std::lock_guard lock(mutex_);
    return callbackCount_;
}

std::vector<std::string> FakeOutputStream::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

}  // namespace clatterly::test
