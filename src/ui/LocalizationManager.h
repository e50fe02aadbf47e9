#pragma once

#include "ui/AppLanguage.h"
#include "ui/LocalizedText.h"

#include <functional>
#include <string>
#include <vector>

namespace clatterly {

class NotificationCenter;
class SettingsStore;

// The interface language and every interface text in it. The language comes from the
// setting "appLanguage" when it holds one of the nine codes, otherwise from the desktop's
// preferred language; only an assignment writes the setting and announces
// "languageDidChange". Main thread only.
class LocalizationManager {
  public:
    static constexpr const char* key = "appLanguage";

    // `preferredLanguages` is the desktop's ordered list of UI languages ("pt_PT", "de"),
    // normally preferredLanguagesOfSession().
    LocalizationManager(SettingsStore& store, NotificationCenter& center,
                        std::vector<std::string> preferredLanguages);

    AppLanguage current() const { return current_; }
    // Stores the language's code and posts "languageDidChange", also when the language
    // does not change.
    void setCurrent(AppLanguage language);

    // The text of `key` in the current language.
    std::string text(TextKey key) const;

#define CLATTERLY_TEXT_ACCESSOR(name) \
    std::string name() const {        \
        return text(TextKey::name);   \
    }
    CLATTERLY_LOCALIZED_TEXTS(CLATTERLY_TEXT_ACCESSOR)
#undef CLATTERLY_TEXT_ACCESSOR

    // The first preferred language decides; its language code (the part before "_", "-",
    // "." or "@") picks one of the eight translations, anything else is English.
    static AppLanguage detectSystemLanguage(const std::vector<std::string>& preferredLanguages);

    // The session's UI languages, from the locale variables the way gettext reads them:
    // LANGUAGE (a colon-separated list), else the first of LC_ALL, LC_MESSAGES and LANG that
    // is set. "C" and "POSIX" name no language. `getenv` is replaceable for tests.
    static std::vector<std::string> preferredLanguagesOfSession(
        const std::function<const char*(const char*)>& getenv = nullptr);

  private:
    SettingsStore& store_;
    NotificationCenter& center_;
    bool isInitialized_ = false;
    AppLanguage current_ = AppLanguage::english;
};

}  // namespace clatterly
