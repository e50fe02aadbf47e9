#pragma once

#include "base/Result.h"
#include "platform/OutputStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clatterly {

// The numeric handle of an output device; 0 is never a valid device.
using AudioDeviceID = uint32_t;

// One device as the sound server lists it.
struct AudioSystemDevice {
    std::string uid;   // stable across restarts (the sink name on PulseAudio)
    std::string name;  // what people read (the sink description)
    AudioDeviceID deviceID = 0;
    bool hasOutputStreams = false;
};

// How a device is attached, for the headphone checks.
enum class TransportType { Unknown, BuiltIn, Bluetooth };

using ListenerToken = uint64_t;

// The device layer of the sound server. Every query may fail (the server went away, the
// device vanished): failures come back as an empty optional or an Error in the back end's
// domain, and are never thrown. Queries are safe from any thread and may block briefly for
// a server round trip; they are never made from the render callback.
class AudioSystem {
  public:
    virtual ~AudioSystem() = default;

    // The sound server in use as it names itself, with its version; empty while none is
    // reached (or when the back end cannot tell). Answers from what is known, without asking.
    virtual std::string serverName() { return {}; }
    // How the program's sound reaches the server (which kind of stream); empty until the
    // first output stream is made.
    virtual std::string outputRoute() { return {}; }

    // The server's devices, in its order, or why the list could not be read: an empty list
    // is not a failure.
    virtual Result<std::vector<AudioSystemDevice>> devices() = 0;
    // The default output device; 0 when the server has none (or names one that does not
    // exist), empty when the server could not be asked.
    virtual std::optional<AudioDeviceID> defaultOutputDevice() = 0;

    // The name test: a device that still exists has a name.
    virtual std::optional<std::string> deviceName(AudioDeviceID device) = 0;
    virtual std::optional<std::string> deviceUID(AudioDeviceID device) = 0;

    virtual std::optional<double> nominalSampleRate(AudioDeviceID device) = 0;

    // The buffer size of the latency mode, in frames; the back end applies it to the
    // streams it creates for the device.
    virtual Status setBufferFrameSize(AudioDeviceID device, uint32_t frames) = 0;
    virtual std::optional<uint32_t> bufferFrameSize(AudioDeviceID device) = 0;

    // What the device adds to the output latency, in frames; missing values are empty.
    virtual std::optional<uint32_t> deviceLatencyFrames(AudioDeviceID device) = 0;
    virtual std::optional<uint32_t> safetyOffsetFrames(AudioDeviceID device) = 0;

    virtual TransportType transportType(AudioDeviceID device) = 0;
    // Whether headphones are plugged into the device's jack; empty when it cannot tell.
    virtual std::optional<bool> isJackConnected(AudioDeviceID device) = 0;

    // Listeners run on the back end's notification thread and must only schedule work
    // (hop to the main queue); they must not call back into the AudioSystem synchronously.
    virtual ListenerToken addDeviceListListener(std::function<void()> listener) = 0;
    virtual ListenerToken addDefaultDeviceListener(std::function<void()> listener) = 0;
    // Any change of a device's properties or ports (jack sense), for every device.
    virtual ListenerToken addDeviceChangeListener(std::function<void(AudioDeviceID)> listener) = 0;
    virtual void removeListener(ListenerToken token) = 0;

    // Creates an output stream in the given format. `callback` runs on the back end's
    // audio thread once per buffer the stream hands back for refilling. Never a null stream.
    virtual Result<std::unique_ptr<OutputStream>> createOutputStream(
        const StreamFormat& format, OutputStream::Callback callback) = 0;
};

}  // namespace clatterly
