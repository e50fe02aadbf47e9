#pragma once

#include "platform/AudioSystem.h"

#include <deque>
#include <memory>
#include <vector>

namespace clatterly {

// An output stream that plays only when asked: playNext hands the oldest queued buffer
// back through the callback, as a sound server does once the buffer has played. Lets the
// real engine render into memory without a sound server. One thread.
class OfflineOutputStream final : public OutputStream {
  public:
    explicit OfflineOutputStream(Callback callback) : callback_(std::move(callback)) {}

    Result<OutputBuffer*> allocateBuffer(uint32_t capacityBytes) override;
    Status enqueue(OutputBuffer* buffer) override;
    Status start() override;
    Status stop() override;
    Status setDevice(const std::string&) override { return {}; }
    // An offline stream never fails.
    void setFailureCallback(FailureCallback) override {}

    // The buffer as the callback filled it, or null while stopped or empty.
    OutputBuffer* playNext();

  private:
    struct Storage {
        OutputBuffer buffer;
        std::vector<float> samples;
    };
    Callback callback_;
    std::vector<std::unique_ptr<Storage>> buffers_;
    std::deque<OutputBuffer*> queued_;
    bool started_ = false;
};

// One output device, "offline", at a fixed rate; its streams are OfflineOutputStreams.
class OfflineAudioSystem final : public AudioSystem {
  public:
    static constexpr AudioDeviceID offlineDeviceID = 1;
    static constexpr const char* offlineDeviceUID = "offline";

    explicit OfflineAudioSystem(double sampleRate) : sampleRate_(sampleRate) {}

    // The stream the engine created last; null before it made one.
    OfflineOutputStream* stream() const { return stream_; }

    Result<std::vector<AudioSystemDevice>> devices() override;
    std::optional<AudioDeviceID> defaultOutputDevice() override { return offlineDeviceID; }
    std::optional<std::string> deviceName(AudioDeviceID device) override;
    std::optional<std::string> deviceUID(AudioDeviceID device) override;
    std::optional<double> nominalSampleRate(AudioDeviceID device) override;
    Status setBufferFrameSize(AudioDeviceID, uint32_t frames) override;
    std::optional<uint32_t> bufferFrameSize(AudioDeviceID) override { return bufferFrames_; }
    std::optional<uint32_t> deviceLatencyFrames(AudioDeviceID) override { return 0; }
    std::optional<uint32_t> safetyOffsetFrames(AudioDeviceID) override { return 0; }
    TransportType transportType(AudioDeviceID) override { return TransportType::BuiltIn; }
    std::optional<bool> isJackConnected(AudioDeviceID) override { return std::nullopt; }
    ListenerToken addDeviceListListener(std::function<void()>) override { return ++tokens_; }
    ListenerToken addDefaultDeviceListener(std::function<void()>) override { return ++tokens_; }
    ListenerToken addDeviceChangeListener(std::function<void(AudioDeviceID)>) override {
        return ++tokens_;
    }
    void removeListener(ListenerToken) override {}
    Result<std::unique_ptr<OutputStream>> createOutputStream(
        const StreamFormat& format, OutputStream::Callback callback) override;

  private:
    double sampleRate_;
    uint32_t bufferFrames_ = 256;
    ListenerToken tokens_ = 0;
    OfflineOutputStream* stream_ = nullptr;
};

}  // namespace clatterly
