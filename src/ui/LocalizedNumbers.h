#pragma once

#include "ui/AppLanguage.h"

#include <string>

namespace clatterly {

// Numbers the way the interface language writes them, as QLocale does for the language:
// "2.5" in English, Chinese and Japanese, "2,5" in the other six. Meant for the interface's
// small values (no digit grouping).
std::string decimalText(double value, int decimals, AppLanguage language);

// "50%"; "50 %" with a no-break space in German and Spanish, with a narrow no-break space
// in French.
std::string percentText(int percent, AppLanguage language);

// A pitch variation value: whole values without decimals ("5"), others with one ("2,5").
std::string pitchVariationText(float value, AppLanguage language);

}  // namespace clatterly
