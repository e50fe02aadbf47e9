/*
 * Chooses between a native PipeWire stream and a libpulse one in two steps.
 * currentOutputPathInputs reads the environment and may probe the daemon; chooseOutputPath then
 * decides from those values alone.
 */
#include "platform/linux/pipewire/OutputPath.h"

#include "platform/linux/pipewire/PipeWireHandles.h"

#include <pipewire/pipewire.h>

#include <cstdlib>

namespace clatterly::pipewire {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// An empty value counts as local, as do "unix:/run/pulse" and "/run/pulse"; "tcp:host" does not.
bool isLocalAddress(const std::string& address) {
    return address.empty() || address.rfind("unix:", 0) == 0 || address.front() == '/';
}

bool daemonAnswers() {
    pw_init(nullptr, nullptr);
    LoopHandle loop(pw_loop_new(nullptr));
    if (loop == nullptr) {
        return false;
    }
    ContextHandle context(pw_context_new(loop.get(), nullptr, 0));
    if (context == nullptr) {
        return false;
    }
    // The temporary core disconnects as this statement ends, before the context and then the loop
    // are destroyed in reverse order of declaration.
    return CoreHandle(pw_context_connect(context.get(), nullptr, 0)) != nullptr;
}

}  // namespace

const char* outputPathName(OutputPath path) {
    return path == OutputPath::NativePipeWire ? "native PipeWire stream" : "PulseAudio stream";
}

OutputPath chooseOutputPath(const OutputPathInputs& inputs) {
    if (!inputs.serverIsPipeWire || (inputs.backend && *inputs.backend == "pulse") ||
        (inputs.pulseServer && !isLocalAddress(*inputs.pulseServer)) || !inputs.daemonAnswers) {
        return OutputPath::PulseAudio;
    }
    return OutputPath::NativePipeWire;
}

OutputPathInputs currentOutputPathInputs(bool serverIsPipeWire) {
    OutputPathInputs inputs;
    inputs.serverIsPipeWire = serverIsPipeWire;
    inputs.backend = variable("CLATTERLY_AUDIO_BACKEND");
    inputs.pulseServer = variable("PULSE_SERVER");
    // The probe stands last so that && skips it once PulseAudio is already certain.
    inputs.daemonAnswers =
        serverIsPipeWire && !(inputs.backend && *inputs.backend == "pulse") && daemonAnswers();
    return inputs;
}

}  // namespace clatterly::pipewire
