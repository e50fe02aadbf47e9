/*
 * Chooses the interface language at start, stores later choices and looks up texts in it. The
 * session's locale variables become a list of preferred languages, which the constructor uses when
 * the settings hold no known code. After that `current_` is the one state that matters: it selects
 * the column for every text until setCurrent replaces it.
 */
#include "ui/LocalizationManager.h"

#include "base/NotificationCenter.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsStore.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace clatterly {

namespace {

// Checked in this order against the start of the first preferred language.
constexpr std::pair<std::string_view, AppLanguage> kPrefixes[] = {
    {"pt", AppLanguage::portuguese}, {"es", AppLanguage::spanish},  {"fr", AppLanguage::french},
    {"zh", AppLanguage::chinese},    {"ja", AppLanguage::japanese}, {"de", AppLanguage::german},
    {"vi", AppLanguage::vietnamese}, {"it", AppLanguage::italian},
};

bool namesNoLanguage(std::string_view locale) {
    // "C.UTF-8" is the C locale too.
    const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
    return name.empty() || name == "C" || name == "POSIX";
}

}  // namespace

LocalizationManager::LocalizationManager(SettingsStore& store, NotificationCenter& center,
                                         std::vector<std::string> preferredLanguages)
    : store_(store), center_(center) {
    const auto stored = store_.object(key);
    std::optional<AppLanguage> language;
    // A stored value of another type is treated like a missing one.
    if (stored && stored->is_string()) {
        language = appLanguageFromRawValue(stored->get<std::string>());
    }
    // An unknown stored code stays in the store untouched until the user picks a language.
    current_ = language.value_or(detectSystemLanguage(preferredLanguages));
    isInitialized_ = true;
}

void LocalizationManager::setCurrent(AppLanguage language) {
    // The language is changed and stored before the post, so observers that fetch their texts
    // again get the new ones.
    current_ = language;
    store_.setString(key, std::string(rawValue(language)));
    if (isInitialized_) {
        center_.post(SettingsEngine::languageDidChange);
    }
}

std::string LocalizationManager::text(TextKey textKey) const {
    // The enumerator's value is the column index, so translations must keep the order of
    // AppLanguage.
    return std::string(translations(textKey)[static_cast<size_t>(current_)]);
}

AppLanguage LocalizationManager::detectSystemLanguage(
    const std::vector<std::string>& preferredLanguages) {
    if (preferredLanguages.empty()) {
        return AppLanguage::english;
    }
    // Later entries are not consulted: "nl" followed by "de" gives English, while "pt_PT" in front
    // gives Portuguese.
    const std::string_view first = preferredLanguages.front();
    for (const auto& [prefix, language] : kPrefixes) {
        if (first.starts_with(prefix)) {
            return language;
        }
    }
    return AppLanguage::english;
}

std::vector<std::string> LocalizationManager::preferredLanguagesOfSession(
    const std::function<const char*(const char*)>& getenv) {
    // An unset variable reads as an empty one. The view points into the environment, so the
    // entries kept are copied into strings.
    const auto read = [&](const char* name) -> std::string_view {
        const char* value = getenv ? getenv(name) : std::getenv(name);
        return value != nullptr ? std::string_view(value) : std::string_view();
    };

    std::vector<std::string> languages;
    std::string_view list = read("LANGUAGE");
    // "pt_BR:C:de" gives "pt_BR" and "de"; empty entries between colons are dropped like "C".
    while (!list.empty()) {
        const size_t colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        if (!namesNoLanguage(entry)) {
            languages.emplace_back(entry);
        }
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    // A LANGUAGE that names only "C" or nothing falls through to the locale variables.
    if (!languages.empty()) {
        return languages;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string_view locale = read(name);
        if (locale.empty()) {
            continue;
        }
        // The first variable that is set decides, even when it names the C locale.
        if (!namesNoLanguage(locale)) {
            languages.emplace_back(locale);
        }
        // With LC_ALL=C and LANG=de_DE the list stays empty, which detectSystemLanguage turns into
        // English.
        break;
    }
    return languages;
}

}  // namespace clatterly
