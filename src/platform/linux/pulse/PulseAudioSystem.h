#pragma once

#include "platform/AudioSystem.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "platform/linux/pulse/SinkWatcher.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace clatterly::pulse {

// The device layer on a PulseAudio server (or PipeWire through pipewire-pulse).
// Devices are sinks: the UID is the sink name (stable across restarts), the name its
// description, the device id the sink index + 1 (an index may be 0, an id may not). The
// stand-in sink a server makes while it has no other ("Dummy Output") is no device: it is
// not listed, and as the default it counts as none.
// Every query is one or two server round trips; while the server is away they fail and the
// connection is tried again every second, with both list listeners told when it goes and
// when it comes back. Listeners run on the "pulse-audio" loop thread (see SinkWatcher).
class PulseAudioSystem final : public AudioSystem {
  public:
    explicit PulseAudioSystem(std::string clientName = "Clatterly");
    ~PulseAudioSystem() override;

    std::string serverName() override;
    Result<std::vector<AudioSystemDevice>> devices() override;
    std::optional<AudioDeviceID> defaultOutputDevice() override;
    std::optional<std::string> deviceName(AudioDeviceID device) override;
    std::optional<std::string> deviceUID(AudioDeviceID device) override;
    std::optional<double> nominalSampleRate(AudioDeviceID device) override;

    // PulseAudio has no device buffer to set: the size is remembered per sink and reported
    // back, and the streams take their buffer attributes from the size of their buffers.
    Status setBufferFrameSize(AudioDeviceID device, uint32_t frames) override;
    std::optional<uint32_t> bufferFrameSize(AudioDeviceID device) override;

    // The latency offset of the sink's active port (what the driver or the user says the
    // device adds); the server knows nothing like a safety offset, so that one is empty.
    std::optional<uint32_t> deviceLatencyFrames(AudioDeviceID device) override;
    std::optional<uint32_t> safetyOffsetFrames(AudioDeviceID device) override;

    TransportType transportType(AudioDeviceID device) override;
    std::optional<bool> isJackConnected(AudioDeviceID device) override;

    ListenerToken addDeviceListListener(std::function<void()> listener) override;
    ListenerToken addDefaultDeviceListener(std::function<void()> listener) override;
    ListenerToken addDeviceChangeListener(std::function<void(AudioDeviceID)> listener) override;
    void removeListener(ListenerToken token) override;

    // A libpulse stream (PulseOutputStream) on this connection. Which kind of stream the
    // program plays through is chosen above the back ends (AudioOutputFactory).
    Result<std::unique_ptr<OutputStream>> createOutputStream(
        const StreamFormat& format, OutputStream::Callback callback) override;

    // Whether the server is PipeWire's pipewire-pulse; waits for the server to say its name
    // when the connection is new. False while no server is reached.
    bool serverIsPipeWire();
    // Tells whether the server has a sink of a name (false also when it cannot be asked).
    // It shares the connection, so it may outlive this object as streams do.
    std::function<bool(const std::string& name)> sinkLookup() const;

  private:
    std::optional<SinkSnapshot> sink(AudioDeviceID device);

    std::shared_ptr<PulseConnection> connection_;
    std::unique_ptr<SinkWatcher> watcher_;
    std::mutex bufferSizesMutex_;
    std::map<std::string, uint32_t> bufferSizes_;  // by sink name
};

}  // namespace clatterly::pulse
