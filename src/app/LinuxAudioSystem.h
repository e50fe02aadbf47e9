/*
 * Joins two parts behind the AudioSystem interface: devices_ answers whatever concerns devices and
 * listeners, outputs_ creates the streams and names their route. The methods forward their
 * arguments and results unchanged, so errors and empty optionals reach the caller as the parts
 * return them.
 */
#pragma once

#include "app/AudioOutputFactory.h"
#include "platform/AudioSystem.h"
#include "platform/linux/pulse/PulseAudioSystem.h"

#include <string>

namespace clatterly {

// The sound server as the program uses it on Linux: devices, their properties and the
// listeners from the PulseAudio back end (on PipeWire through pipewire-pulse), the output
// streams from the AudioOutputFactory, which picks their kind.
class LinuxAudioSystem final : public AudioSystem {
  public:
    explicit LinuxAudioSystem(std::string clientName = "Clatterly");

    std::string serverName() override { return devices_.serverName(); }
    // Asked of the factory and not of the devices, because the factory picks the kind of stream.
    std::string outputRoute() override { return outputs_.route(); }
    Result<std::vector<AudioSystemDevice>> devices() override { return devices_.devices(); }
    std::optional<AudioDeviceID> defaultOutputDevice() override {
        return devices_.defaultOutputDevice();
    }
    std::optional<std::string> deviceName(AudioDeviceID device) override {
        return devices_.deviceName(device);
    }
    std::optional<std::string> deviceUID(AudioDeviceID device) override {
        return devices_.deviceUID(device);
    }
    std::optional<double> nominalSampleRate(AudioDeviceID device) override {
        return devices_.nominalSampleRate(device);
    }
    Status setBufferFrameSize(AudioDeviceID device, uint32_t frames) override {
        return devices_.setBufferFrameSize(device, frames);
    }
    std::optional<uint32_t> bufferFrameSize(AudioDeviceID device) override {
        return devices_.bufferFrameSize(device);
    }
    std::optional<uint32_t> deviceLatencyFrames(AudioDeviceID device) override {
        return devices_.deviceLatencyFrames(device);
    }
    std::optional<uint32_t> safetyOffsetFrames(AudioDeviceID device) override {
        return devices_.safetyOffsetFrames(device);
    }
    TransportType transportType(AudioDeviceID device) override {
        return devices_.transportType(device);
    }
    std::optional<bool> isJackConnected(AudioDeviceID device) override {
        return devices_.isJackConnected(device);
    }
    // The tokens of all three listener kinds are issued by devices_, so removeListener() must hand
    // them back to the same object.
    ListenerToken addDeviceListListener(std::function<void()> listener) override {
        return devices_.addDeviceListListener(std::move(listener));
    }
    ListenerToken addDefaultDeviceListener(std::function<void()> listener) override {
        return devices_.addDefaultDeviceListener(std::move(listener));
    }
    ListenerToken addDeviceChangeListener(std::function<void(AudioDeviceID)> listener) override {
        return devices_.addDeviceChangeListener(std::move(listener));
    }
    void removeListener(ListenerToken token) override { devices_.removeListener(token); }

    // The caller owns the returned stream; the callback is moved on into the factory.
    Result<std::unique_ptr<OutputStream>> createOutputStream(
        const StreamFormat& format, OutputStream::Callback callback) override {
        return outputs_.create(format, std::move(callback));
    }

  private:
    // Must stay declared before outputs_, whose constructor is given this object. Members are
    // built in declaration order and destroyed in reverse, so the outputs are also gone before the
    // devices.
    pulse::PulseAudioSystem devices_;
    AudioOutputFactory outputs_;
};

}  // namespace clatterly
