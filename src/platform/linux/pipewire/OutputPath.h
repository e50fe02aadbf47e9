#pragma once

#include <optional>
#include <string>

namespace clatterly::pipewire {

// How sound leaves the program: a native PipeWire stream, or a libpulse stream (on
// PulseAudio, or on PipeWire through pipewire-pulse).
enum class OutputPath { NativePipeWire, PulseAudio };

const char* outputPathName(OutputPath path);

// Native on a PipeWire session; CLATTERLY_AUDIO_BACKEND=pulse (its value is `backend`)
// keeps the libpulse stream there too. Any other value leaves the choice automatic.
OutputPath chooseOutputPath(bool serverIsPipeWire, const std::optional<std::string>& backend);

// The value of CLATTERLY_AUDIO_BACKEND, if set.
std::optional<std::string> audioBackendVariable();

}  // namespace clatterly::pipewire
