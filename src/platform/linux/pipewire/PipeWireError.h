#pragma once

#include "base/Result.h"

#include <string>

namespace clatterly::pipewire {

inline constexpr const char* pipeWireErrorDomain = "PipeWire";

// An errno value, positive (PipeWire's calls return it negated), with the system's text for
// it; `detail` is what PipeWire itself said, when it said something ("no target node
// available"), and follows the text.
Error pipeWireError(int errnoValue, const std::string& detail = {});

// Success for 0, else the value's error.
Status pipeWireStatus(int errnoValue);

}  // namespace clatterly::pipewire
