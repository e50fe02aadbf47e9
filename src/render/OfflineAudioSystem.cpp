#include "render/OfflineAudioSystem.h"

#include <algorithm>

namespace clatterly {

int OfflineOutputStream::allocateBuffer(uint32_t capacityBytes, OutputBuffer** buffer) {
    auto storage = std::make_unique<Storage>();
    storage->samples.assign(capacityBytes / sizeof(float), 0.0f);
    storage->buffer = OutputBuffer{storage->samples.data(), capacityBytes, 0};
    *buffer = &storage->buffer;
    buffers_.push_back(std::move(storage));
    return 0;
}

int OfflineOutputStream::enqueue(OutputBuffer* buffer) {
    queued_.push_back(buffer);
    return 0;
}

int OfflineOutputStream::start() {
    started_ = true;
    return 0;
}

int OfflineOutputStream::stop() {
    started_ = false;
    queued_.clear();
    return 0;
}

OutputBuffer* OfflineOutputStream::playNext() {
    if (!started_ || queued_.empty()) {
        return nullptr;
    }
    OutputBuffer* buffer = queued_.front();
    queued_.pop_front();
    callback_(*this, *buffer);
    return buffer;
}

int OfflineAudioSystem::devices(std::vector<AudioSystemDevice>& devices) {
    devices = {AudioSystemDevice{offlineDeviceUID, "Offline", offlineDeviceID, true}};
    return 0;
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

int OfflineAudioSystem::setBufferFrameSize(AudioDeviceID, uint32_t frames) {
    bufferFrames_ = frames;
    return 0;
}

std::unique_ptr<OutputStream> OfflineAudioSystem::createOutputStream(
    const StreamFormat&, OutputStream::Callback callback, int& status) {
    auto stream = std::make_unique<OfflineOutputStream>(std::move(callback));
    stream_ = stream.get();
    status = 0;
    return stream;
}

}  // namespace clatterly
