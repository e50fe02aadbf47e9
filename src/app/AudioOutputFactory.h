#pragma once

#include "platform/OutputStream.h"

#include <atomic>
#include <memory>
#include <string>

namespace clatterly {

namespace pulse {
class PulseAudioSystem;
}

// Makes the program's output streams, and chooses their kind for each: a native PipeWire
// stream on a PipeWire session whose daemon this process reaches, the PulseAudio back end's
// libpulse stream everywhere else (OutputPath.h has the rules, CLATTERLY_AUDIO_BACKEND=pulse
// among them). The devices are the PulseAudio back end's either way: on PipeWire,
// pipewire-pulse lists the sinks under their node names, which the native stream links to.
// The choice is made anew for each stream, as the server may have changed since the last
// one, and logged when it differs from the last.
//
// Called from the thread that builds the output (the main thread); route() from any thread.
class AudioOutputFactory {
  public:
    // `devices` must outlive the factory; the streams it makes may outlive both.
    AudioOutputFactory(pulse::PulseAudioSystem& devices, std::string applicationName);

    // Fails when the format cannot be played. Only the format is checked: the server is
    // first asked when the stream starts.
    Result<std::unique_ptr<OutputStream>> create(const StreamFormat& format,
                                                 OutputStream::Callback callback);

    // The kind of the last stream made ("native PipeWire stream"); empty before the first.
    std::string route() const;

  private:
    pulse::PulseAudioSystem& devices_;
    std::string applicationName_;
    std::atomic<int> lastPath_{-1};  // an OutputPath, -1 before the first stream
};

}  // namespace clatterly
