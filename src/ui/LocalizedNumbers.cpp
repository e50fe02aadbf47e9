/*
 * Writes numbers for the interface the way the chosen language does: decimal sign, digits and the
 * gap before "%". The functions keep no state and take the language as an argument.
 */
#include "ui/LocalizedNumbers.h"

#include <cmath>
#include <cstdio>

namespace clatterly {

namespace {

bool writesDecimalComma(AppLanguage language) {
    // There is no default, so a compiler that checks switches can point out a language added
    // later.
    switch (language) {
        case AppLanguage::english:
        case AppLanguage::chinese:
        case AppLanguage::japanese:
            return false;
        case AppLanguage::spanish:
        case AppLanguage::french:
        case AppLanguage::german:
        case AppLanguage::vietnamese:
        case AppLanguage::italian:
        case AppLanguage::portuguese:
            return true;
    }
    return false;
}

// What stands between the number and "%".
const char* percentSpace(AppLanguage language) {
    switch (language) {
        case AppLanguage::spanish:
        case AppLanguage::german:
            // A no-break space, and a narrow one for French, keeps number and sign on one line.
            return "\u00a0";
        case AppLanguage::french:
            return "\u202f";
        default:
            return "";
    }
}

}  // namespace

std::string decimalText(double value, int decimals, AppLanguage language) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    if (writesDecimalComma(language)) {
        // With one decimal, 2.5 becomes "2,5" in German and stays "2.5" in English.
        for (char& c : text) {
            if (c == '.') {
                c = ',';
            }
        }
    }
    return text;
}

std::string percentText(int percent, AppLanguage language) {
    return std::to_string(percent) + percentSpace(language) + "%";
}

std::string pitchVariationText(float value, AppLanguage language) {
    // Only whole values lose the decimal: 2 gives "2", but 2.04 gives "2.0" in English.
    return decimalText(value, std::floor(value) == value ? 0 : 1, language);
}

}  // namespace clatterly
