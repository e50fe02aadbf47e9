/*
 * Chooses an output path for each new stream, records it in lastPath_ and builds the matching kind
 * of stream. create() writes lastPath_ and route() reads it; being atomic, it needs no lock
 * between their threads.
 */
#include "app/AudioOutputFactory.h"

#include "base/Log.h"
#include "platform/linux/pipewire/OutputPath.h"
#include "platform/linux/pipewire/PipeWireError.h"
#include "platform/linux/pipewire/PipeWireOutputStream.h"
#include "platform/linux/pulse/PulseAudioSystem.h"

namespace clatterly {

AudioOutputFactory::AudioOutputFactory(pulse::PulseAudioSystem& devices,
                                       std::string applicationName)
    : devices_(devices), applicationName_(std::move(applicationName)) {}

Result<std::unique_ptr<OutputStream>> AudioOutputFactory::create(const StreamFormat& format,
                                                                 OutputStream::Callback callback) {
    const auto path =
        pipewire::chooseOutputPath(pipewire::currentOutputPathInputs(devices_.serverIsPipeWire()));
    // The exchange stores the new path and returns the previous one in a single step. The initial
    // -1 matches no path, so the first choice is logged too.
    if (lastPath_.exchange(static_cast<int>(path)) != static_cast<int>(path)) {
        audioLog.info("Audio output through %s", pipewire::outputPathName(path));
    }
    if (path == pipewire::OutputPath::PulseAudio) {
        return devices_.createOutputStream(format, std::move(callback));
    }
    // Checked before construction, so that an unplayable format comes back as an error and no
    // stream object is made.
    if (const int status = pipewire::PipeWireOutputStream::validate(format); status != 0) {
        return pipewire::pipeWireError(status);
    }
    return std::unique_ptr<OutputStream>(std::make_unique<pipewire::PipeWireOutputStream>(
        applicationName_, format, std::move(callback), devices_.sinkLookup()));
}

std::string AudioOutputFactory::route() const {
    const int path = lastPath_.load();
    return path < 0 ? std::string()
                    : pipewire::outputPathName(static_cast<pipewire::OutputPath>(path));
}

}  // namespace clatterly
