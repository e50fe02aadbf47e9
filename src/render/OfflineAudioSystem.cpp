/*
 * Stands in for an audio device with one that plays only when told to. The client allocates
 * buffers, enqueues them and starts the stream; each playNext call then takes the oldest queued
 * buffer and runs the client's callback on it, on the caller's thread. No clock or hardware is
 * involved, so the caller sets the pace.
 */
#include "render/OfflineAudioSystem.h"

#include <algorithm>

namespace clatterly {

Result<OutputBuffer*> OfflineOutputStream::allocateBuffer(uint32_t capacityBytes) {
    // Each Storage has its own heap block, so the returned pointer stays valid while buffers_
    // grows. A capacity of 4096 bytes gives 1024 float samples, all zero.
    auto storage = std::make_unique<Storage>();
    storage->samples.assign(capacityBytes / sizeof(float), 0.0f);
    storage->buffer = OutputBuffer{storage->samples.data(), capacityBytes, 0};
    OutputBuffer* buffer = &storage->buffer;
    buffers_.push_back(std::move(storage));
    return buffer;
}

Status OfflineOutputStream::enqueue(OutputBuffer* buffer) {
    queued_.push_back(buffer);
    return {};
}

Status OfflineOutputStream::start() {
    started_ = true;
    return {};
}

Status OfflineOutputStream::stop() {
    started_ = false;
    // Queued buffers are dropped without a callback, so they must be enqueued again before a
    // restart can play them.
    queued_.clear();
    return {};
}

OutputBuffer* OfflineOutputStream::playNext() {
    if (!started_ || queued_.empty()) {
        return nullptr;
    }
    OutputBuffer* buffer = queued_.front();
    // Removed before the callback runs, so that the callback can enqueue the same buffer again.
    queued_.pop_front();
    callback_(*this, *buffer);
    return buffer;
}

Result<std::vector<AudioSystemDevice>> OfflineAudioSystem::devices() {
    return std::vector{AudioSystemDevice{offlineDeviceUID, "Offline", offlineDeviceID, true}};
}

std::optional<std::string> OfflineAudioSystem::deviceName(AudioDeviceID device) {
    return device == offlineDeviceID ? std::optional<std::string>("Offline") : std::nullopt;
}

std::optional<std::string> OfflineAudioSystem::deviceUID(AudioDeviceID device) {
    return device == offlineDeviceID ? std::optional<std::string>(offlineDeviceUID) : std::nullopt;
}

std::optional<double> OfflineAudioSystem::nominalSampleRate(AudioDeviceID device) {
    return device == offlineDeviceID ? std::optional<double>(sampleRate_) : std::nullopt;
}

// The device is not checked: the size is stored whatever the id.
Status OfflineAudioSystem::setBufferFrameSize(AudioDeviceID, uint32_t frames) {
    bufferFrames_ = frames;
    return {};
}

Result<std::unique_ptr<OutputStream>> OfflineAudioSystem::createOutputStream(
    const StreamFormat&, OutputStream::Callback callback) {
    auto stream = std::make_unique<OfflineOutputStream>(std::move(callback));
    // Only a borrowed pointer: the caller owns the stream, and a later call replaces the pointer
    // with the newer stream.
    stream_ = stream.get();
    return std::unique_ptr<OutputStream>(std::move(stream));
}

}  // namespace clatterly
