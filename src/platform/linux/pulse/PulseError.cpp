#include "platform/linux/pulse/PulseError.h"

#include <pulse/error.h>

namespace clatterly::pulse {

Error pulseError(int code) {
    // libpulse answers every code, an unknown one included, with a fixed string.
    const char* text = pa_strerror(code);
    return {pulseErrorDomain, code, text != nullptr ? text : "Unknown error code"};
}

Status pulseStatus(int code) {
    if (code == 0) {
        return {};
    }
    return pulseError(code);
}

}  // namespace clatterly::pulse
