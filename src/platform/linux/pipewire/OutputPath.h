#pragma once

#include <optional>
#include <string>

namespace clatterly::pipewire {

// How sound leaves the program: a native PipeWire stream, or a libpulse stream (on
// PulseAudio, or on PipeWire through pipewire-pulse).
enum class OutputPath { NativePipeWire, PulseAudio };

const char* outputPathName(OutputPath path);

// What the choice depends on.
struct OutputPathInputs {
    bool serverIsPipeWire = false;           // the libpulse server is pipewire-pulse
    std::optional<std::string> backend;      // CLATTERLY_AUDIO_BACKEND
    std::optional<std::string> pulseServer;  // PULSE_SERVER
    bool daemonAnswers = false;              // a native PipeWire connection can be made
};

// Native on a PipeWire session whose daemon this process reaches. The libpulse stream where
// CLATTERLY_AUDIO_BACKEND=pulse asks for it, and where the sound server is elsewhere
// (PULSE_SERVER names no local socket) or the PipeWire daemon cannot be reached (a sandbox
// that passes on the PulseAudio socket only): a native stream would play on another graph
// than the devices are listed from, or nowhere.
OutputPath chooseOutputPath(const OutputPathInputs& inputs);

// The inputs from the environment, and a connection attempt to the PipeWire daemon when the
// server is PipeWire (only then is it needed).
OutputPathInputs currentOutputPathInputs(bool serverIsPipeWire);

}  // namespace clatterly::pipewire
