#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace clatterly {

// Linux key code to virtual key code, exactly as the input back ends translate it; media
// keys and keys that make no sound give nothing. For the Mechvibes conversion, which keys
// its packs by scan code (the function is a LinuxKeyCodeTranslator).
std::function<std::optional<int64_t>(uint16_t linuxCode)> inputKeyTranslator();

}  // namespace clatterly
