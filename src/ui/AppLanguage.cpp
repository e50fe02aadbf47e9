/*
 * Maps each interface language to its stored code and its own name through one table, and finds a
 * language again from its code.
 */
#include "ui/AppLanguage.h"

#include <cstddef>

namespace clatterly {

namespace {

struct LanguageNames {
    std::string_view code;
    std::string_view displayName;
};

// Indexed by the enumerator's value, so the rows must follow the order of AppLanguage. A missing
// row would still compile and leave empty strings.
constexpr std::array<LanguageNames, allAppLanguages.size()> kNames = {{
    {"en", "English"},
    {"es", "Español"},
    {"fr", "Français"},
    {"zh", "中文"},
    {"ja", "日本語"},
    {"de", "Deutsch"},
    {"vi", "Tiếng Việt"},
    {"it", "Italiano"},
    {"pt", "Português"},
}};

}  // namespace

std::string_view rawValue(AppLanguage language) {
    return kNames[static_cast<size_t>(language)].code;
}

std::string_view displayName(AppLanguage language) {
    return kNames[static_cast<size_t>(language)].displayName;
}

std::optional<AppLanguage> appLanguageFromRawValue(std::string_view code) {
    // "de" finds German; "DE" and "pt_BR" find nothing.
    for (AppLanguage language : allAppLanguages) {
        if (rawValue(language) == code) {
            return language;
        }
    }
    return std::nullopt;
}

}  // namespace clatterly
