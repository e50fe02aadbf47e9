/*
 * Turns errno values into results: pipeWireError relabels systemError's result with the PipeWire
 * domain, and pipeWireStatus treats 0 as success before delegating to it.
 */
#include "platform/linux/pipewire/PipeWireError.h"

namespace clatterly::pipewire {

Error pipeWireError(int errnoValue, const std::string& detail) {
    Error error = systemError(errnoValue);
    error.domain = pipeWireErrorDomain;
    if (!detail.empty()) {
        error.message += ": " + detail;
    }
    return error;
}

Status pipeWireStatus(int errnoValue) {
    if (errnoValue == 0) {
        return {};
    }
    return pipeWireError(errnoValue);
}

}  // namespace clatterly::pipewire
