#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace clatterly {

// The languages the interface speaks. The declaration order is the order of the language
// picker and the column order of every translation.
enum class AppLanguage {
    english,
    spanish,
    french,
    chinese,
    japanese,
    german,
    vietnamese,
    italian,
    portuguese
};

inline constexpr std::array<AppLanguage, 9> allAppLanguages = {
    AppLanguage::english,    AppLanguage::spanish,  AppLanguage::french,
    AppLanguage::chinese,    AppLanguage::japanese, AppLanguage::german,
    AppLanguage::vietnamese, AppLanguage::italian,  AppLanguage::portuguese};

// The two-letter code stored in the settings ("en", "es", ...).
std::string_view rawValue(AppLanguage language);

// The language's name in its own language ("Deutsch", "中文").
std::string_view displayName(AppLanguage language);

// Exactly one of the nine codes, case-sensitive; anything else has no language.
std::optional<AppLanguage> appLanguageFromRawValue(std::string_view code);

}  // namespace clatterly
