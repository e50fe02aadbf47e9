#pragma once

#include "soundpacks/MechvibesPack.h"

namespace clatterly {

// Linux key code to virtual key code, exactly as the input back ends translate it; media
// keys and keys that make no sound give nothing. For the Mechvibes conversion, which keys
// its packs by scan code.
LinuxKeyCodeTranslator inputKeyTranslator();

}  // namespace clatterly
