#include "platform/linux/pipewire/OutputPath.h"

#include <cstdlib>

namespace clatterly::pipewire {

const char* outputPathName(OutputPath path) {
    return path == OutputPath::NativePipeWire ? "native PipeWire stream" : "PulseAudio stream";
}

OutputPath chooseOutputPath(bool serverIsPipeWire, const std::optional<std::string>& backend) {
    if (!serverIsPipeWire || (backend && *backend == "pulse")) {
        return OutputPath::PulseAudio;
    }
    return OutputPath::NativePipeWire;
}

std::optional<std::string> audioBackendVariable() {
    const char* value = std::getenv("CLATTERLY_AUDIO_BACKEND");
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace clatterly::pipewire
