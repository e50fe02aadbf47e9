#include "platform/linux/pipewire/OutputPath.h"

#include <pipewire/pipewire.h>

#include <cstdlib>

namespace clatterly::pipewire {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

bool isLocalAddress(const std::string& address) {
    return address.empty() || address.rfind("unix:", 0) == 0 || address.front() == '/';
}

bool daemonAnswers() {
    pw_init(nullptr, nullptr);
    pw_loop* loop = pw_loop_new(nullptr);
    if (loop == nullptr) {
        return false;
    }
    bool answers = false;
    if (pw_context* context = pw_context_new(loop, nullptr, 0)) {
        if (pw_core* core = pw_context_connect(context, nullptr, 0)) {
            answers = true;
            pw_core_disconnect(core);
        }
        pw_context_destroy(context);
    }
    pw_loop_destroy(loop);
    return answers;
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
    inputs.daemonAnswers =
        serverIsPipeWire && !(inputs.backend && *inputs.backend == "pulse") && daemonAnswers();
    return inputs;
}

}  // namespace clatterly::pipewire
