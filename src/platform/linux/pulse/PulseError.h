#pragma once

#include "base/Result.h"

namespace clatterly::pulse {

inline constexpr const char* pulseErrorDomain = "PulseAudio";

// A PA_ERR_* code with libpulse's text for it ("Connection refused").
Error pulseError(int code);

// Success for 0, else the code's error.
Status pulseStatus(int code);

}  // namespace clatterly::pulse
