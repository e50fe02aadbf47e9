/*
 * Checks how the language is chosen, stored and announced, and the texts themselves in all nine
 * languages. A LocalizationManager starts with the stored language, else with the first preferred
 * one, else with English; setCurrent() then stores the choice and announces it, and the accessors
 * follow it. Tests of the LocalizationTest fixture share a settings store and count the
 * announcements. The others call static or free functions and need neither.
 */
#include "ui/LocalizationManager.h"

#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsStore.h"
#include "support/TempHome.h"
#include "ui/PermissionHelp.h"
#include "ui/SessionTexts.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace clatterly {
namespace {

using Strings = std::vector<std::string>;

class LocalizationTest : public ::testing::Test {
  protected:
    // The observer is in place before a test can make a manager, so an announcement during
    // construction would be counted too.
    LocalizationTest() {
        center_.addObserver(SettingsEngine::languageDidChange, [this] { ++changes_; });
    }

    // Each call gives a new manager on the same store, much like another start of the program.
    // With no preferred languages and nothing stored it begins in English.
    LocalizationManager make(Strings preferred = {}) {
        return LocalizationManager(store_, center_, std::move(preferred));
    }

    test::TempHome home_;
    ManualDispatcher dispatcher_;
    NotificationCenter center_{dispatcher_};
    SettingsStore store_{SettingsStore::defaultFile()};
    int changes_ = 0;
};

// Codes and names are strung together in loop order, so a single comparison for each covers their
// order, their number and their spelling. The check in the loop makes sure that a code leads back
// to its language.
TEST(AppLanguageTest, NineLanguagesInPickerOrderWithTheirOwnNames) {
    std::string codes;
    std::string names;
    for (AppLanguage language : allAppLanguages) {
        codes += std::string(rawValue(language)) + " ";
        names += std::string(displayName(language)) + "|";
        EXPECT_EQ(appLanguageFromRawValue(rawValue(language)), language);
    }
    EXPECT_EQ(codes, "en es fr zh ja de vi it pt ");
    EXPECT_EQ(names, "English|Español|Français|中文|日本語|Deutsch|Tiếng Việt|Italiano|Português|");
    // The lookup is exact: it ignores neither case ("EN") nor a region ("en-US"), and it takes no
    // beginnings ("e").
    for (const char* bad : {"EN", "nl", "", "en-US", "e"}) {
        EXPECT_FALSE(appLanguageFromRawValue(bad)) << bad;
    }
}

TEST_F(LocalizationTest, StoredLanguageWinsOverTheSystemAndUnknownCodesAreIgnored) {
    struct Case {
        std::optional<std::string> stored;
        Strings preferred;
        AppLanguage expected;
    };
    // "EN" and "nl" are stored but are no known codes, so the preferred language decides: French
    // and Italian. "de" is known and beats fr_FR.
    const Case cases[] = {
        {"de", {"fr_FR"}, AppLanguage::german},
        {"EN", {"fr_FR"}, AppLanguage::french},
        {"nl", {"it_IT"}, AppLanguage::italian},
        {std::nullopt, {"ja_JP.UTF-8"}, AppLanguage::japanese},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            store_.setString(LocalizationManager::key, *c.stored);
        } else {
            // All cases share one store; without the removal the "nl" of the case before would
            // still be there.
            store_.remove(LocalizationManager::key);
        }
        EXPECT_EQ(make(c.preferred).current(), c.expected) << c.stored.value_or("(none)");
        // Construction neither writes the setting nor announces anything.
        EXPECT_EQ(store_.stringValue(LocalizationManager::key), c.stored);
    }
    EXPECT_EQ(changes_, 0);
}

TEST_F(LocalizationTest, AssigningStoresTheCodeAndAnnouncesEveryTime) {
    auto localization = make({"en_US"});
    localization.setCurrent(AppLanguage::vietnamese);
    EXPECT_EQ(store_.stringValue("appLanguage"), "vi");
    // Already counted although dispatcher_ was not drained: observers are called within
    // setCurrent().
    EXPECT_EQ(changes_, 1);
    EXPECT_EQ(localization.quitTitle(), "Thoát");

    // The same language again still announces, so observers must not take an announcement as proof
    // that the language is another one.
    localization.setCurrent(AppLanguage::vietnamese);
    EXPECT_EQ(changes_, 2);

    // The choice survives a restart.
    store_.flush();
    // A second store reads the file afresh, which is why the first is flushed before it. The
    // preferred de_DE has to lose against the stored "vi".
    SettingsStore reloaded(SettingsStore::defaultFile());
    EXPECT_EQ(LocalizationManager(reloaded, center_, {"de_DE"}).current(), AppLanguage::vietnamese);
}

TEST(SystemLanguageTest, OnlyTheFirstPreferredLanguageCounts) {
    // Only the language part matters; region, script, encoding and modifier are ignored, so
    // "de_AT@euro" is German. For nl_NL followed by de_DE the answer is English: the first is not
    // supported, and the second is not tried.
    const std::pair<Strings, AppLanguage> cases[] = {
        {{}, AppLanguage::english},
        {{"pt_PT"}, AppLanguage::portuguese},
        {{"pt-BR"}, AppLanguage::portuguese},
        {{"it_CH"}, AppLanguage::italian},
        {{"en_GB"}, AppLanguage::english},
        {{"nl_NL", "de_DE"}, AppLanguage::english},
        {{"zh_TW"}, AppLanguage::chinese},
        {{"zh-Hant-TW"}, AppLanguage::chinese},
        {{"es_MX.UTF-8"}, AppLanguage::spanish},
        {{"fr"}, AppLanguage::french},
        {{"vi_VN"}, AppLanguage::vietnamese},
        {{"de_AT@euro"}, AppLanguage::german},
    };
    for (const auto& [preferred, expected] : cases) {
        EXPECT_EQ(LocalizationManager::detectSystemLanguage(preferred), expected)
            << (preferred.empty() ? "(empty)" : preferred.front());
    }
}

TEST(SystemLanguageTest, SessionLanguagesFollowTheLocaleVariables) {
    using Environment = std::map<std::string, std::string>;
    // LANGUAGE is a list split at colons and goes before LANG; LC_ALL goes before LC_MESSAGES, and
    // that before LANG. An empty LANGUAGE counts as not set. C and POSIX name no language, so they
    // give an empty list, or drop out of a longer one: "C:ja" leaves "ja".
    const std::pair<Environment, Strings> cases[] = {
        {{}, {}},
        {{{"LANG", "pt_PT.UTF-8"}}, {"pt_PT.UTF-8"}},
        {{{"LANGUAGE", "nl_NL:de_DE"}, {"LANG", "fr_FR.UTF-8"}}, {"nl_NL", "de_DE"}},
        {{{"LANGUAGE", ""}, {"LC_MESSAGES", "it_CH.UTF-8"}, {"LANG", "en_GB"}}, {"it_CH.UTF-8"}},
        {{{"LC_ALL", "zh_TW.UTF-8"}, {"LC_MESSAGES", "de_DE"}}, {"zh_TW.UTF-8"}},
        // The first variable that is set decides, also when it names the C locale.
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, {}},
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANG", "POSIX"}}, {}},
        {{{"LANGUAGE", "C:ja"}}, {"ja"}},
    };
    for (const auto& [environment, expected] : cases) {
        // The lookup is passed in, so the test leaves the real environment of the process alone.
        // Like getenv it returns a null pointer for a missing name, which differs from a name set
        // to an empty text.
        const auto languages = LocalizationManager::preferredLanguagesOfSession(
            [&environment](const char* name) -> const char* {
                const auto found = environment.find(name);
                return found == environment.end() ? nullptr : found->second.c_str();
            });
        EXPECT_EQ(languages, expected) << ::testing::PrintToString(environment);
    }
}

TEST_F(LocalizationTest, EveryTextExistsInEveryLanguage) {
    // Texts that name the product name it in every language.
    for (size_t i = 0; i < localizedTextCount; ++i) {
        const auto key = static_cast<TextKey>(i);
        // The texts stand in the order of allAppLanguages, so texts[0] is the English one that the
        // others are measured by.
        const auto& texts = translations(key);
        const bool namesProduct = texts[0].find("Clatterly") != std::string_view::npos;
        std::set<std::string_view> distinct;
        for (size_t language = 0; language < texts.size(); ++language) {
            // Adds the key and the language to each failure; the checks below would not name them.
            SCOPED_TRACE(std::string(textKeyName(key)) + " in " +
                         std::string(rawValue(allAppLanguages[language])));
            EXPECT_FALSE(texts[language].empty());
            // Works both ways: a translation may neither drop the product name nor bring it in
            // where the English text has none.
            EXPECT_EQ(texts[language].find("Clatterly") != std::string_view::npos, namesProduct);
            // Same number of lines as the English text.
            EXPECT_EQ(std::count(texts[language].begin(), texts[language].end(), '\n'),
                      std::count(texts[0].begin(), texts[0].end(), '\n'));
            EXPECT_FALSE(texts[language].ends_with("\n"));
        }
    }
}

TEST_F(LocalizationTest, TellingRowsInAllNineLanguages) {
    auto localization = make();
    // Takes an accessor and returns its text in each language, in picker order. The index in the
    // result is therefore the same for every column, which the check of "Never" below relies on.
    const auto column = [&](std::string (LocalizationManager::*accessor)() const) {
        Strings texts;
        for (AppLanguage language : allAppLanguages) {
            localization.setCurrent(language);
            texts.push_back((localization.*accessor)());
        }
        return texts;
    };
    EXPECT_EQ(column(&LocalizationManager::okTitle),
              (Strings{"OK", "OK", "OK", "好", "OK", "OK", "OK", "OK", "OK"}));
    EXPECT_EQ(column(&LocalizationManager::aboutThisVersionTitle),
              (Strings{"About this version", "Acerca de esta versión", "À propos de cette version",
                       "关于此版本", "このバージョンについて", "Über diese Version",
                       "Giới thiệu phiên bản", "Riguardo questa versione", "Sobre esta versão"}));
    // Differs from the title above only in Vietnamese, which has a wording of its own for the
    // menu.
    EXPECT_EQ(
        column(&LocalizationManager::aboutThisVersionMenuTitle),
        (Strings{"About this version", "Acerca de esta versión", "À propos de cette version",
                 "关于此版本", "このバージョンについて", "Über diese Version",
                 "Xem thông tin phiên bản này", "Riguardo questa versione", "Sobre esta versão"}));
    EXPECT_EQ(column(&LocalizationManager::launchAtLoginTitle),
              (Strings{"Launch Clatterly at login", "Iniciar Clatterly al iniciar sesión",
                       "Lancer Clatterly au démarrage", "登录时启动 Clatterly",
                       "ログイン時にClatterlyを起動", "Clatterly bei der Anmeldung öffnen",
                       "Khởi động Clatterly khi đăng nhập", "Apri Clatterly al login",
                       "Abrir o Clatterly ao fazer login"}));
    const Strings never = column(&LocalizationManager::idleNeverTitle);
    EXPECT_EQ(never, (Strings{"Never", "Nunca", "Jamais", "从不", "なし", "Nie", "Không bao giờ",
                              "Mai", "Nunca"}));
    // The idle description's last line quotes the same word for "Never".
    const Strings descriptions = column(&LocalizationManager::reduceIdleCPUDescription);
    for (size_t i = 0; i < descriptions.size(); ++i) {
        // Takes what follows the last line break. In a text without one, rfind gives npos, and
        // npos + 1 wraps round to 0, so the whole text would be searched.
        const std::string lastLine = descriptions[i].substr(descriptions[i].rfind('\n') + 1);
        EXPECT_NE(lastLine.find(never[i]), std::string::npos) << lastLine;
    }
    EXPECT_EQ(descriptions[0],
              "Stops audio engine after inactivity to reduce CPU usage.\n"
              "First sound after idle may have a tiny delay.\n"
              "Set to 'Never' to keep engine always running.");
}

TEST(FrenchTextsTest, FollowFrenchTypography) {
    // A typographic apostrophe, and a no-break space (U+00A0 or U+202F) before : ; ! ? and
    // inside guillemets, so that a line never starts with the sign.
    std::vector<std::string_view> french;
    // Collects the French texts from three places: the translations table, the session texts and
    // the help for granting access. Texts kept anywhere else have to be added here to be checked.
    for (size_t i = 0; i < localizedTextCount; ++i) {
        french.push_back(
            translations(static_cast<TextKey>(i))[static_cast<size_t>(AppLanguage::french)]);
    }
    for (size_t i = 0; i < static_cast<size_t>(SessionText::count); ++i) {
        french.push_back(sessionText(static_cast<SessionText>(i), AppLanguage::french));
    }
    const GrantAccessTexts& grant = grantAccessTexts(AppLanguage::french);
    french.insert(french.end(), {grant.explanation, grant.copy, grant.copied, grant.close});
    // Looks at the end of the text before the sign. Both spaces take more than one byte in UTF-8,
    // so comparing a single char would not find them.
    const auto noBreakBefore = [](std::string_view text, size_t at) {
        return text.substr(0, at).ends_with("\u00a0") || text.substr(0, at).ends_with("\u202f");
    };
    for (std::string_view text : french) {
        SCOPED_TRACE(text);
        // The straight apostrophe is not allowed anywhere, as French texts here use the
        // typographic one.
        EXPECT_EQ(text.find('\''), std::string_view::npos);
        for (size_t at = 0; at < text.size(); ++at) {
            // at counts bytes, not characters. That does no harm: the four signs are ASCII, and no
            // byte of a longer UTF-8 character looks like one.
            if (std::string_view(":;!?").find(text[at]) != std::string_view::npos) {
                EXPECT_TRUE(noBreakBefore(text, at)) << "before " << text[at];
            }
            // A guillemet is two bytes long, so it is matched as a string: the closing one at the
            // start of the rest, the opening one below at the end of what came before.
            if (text.substr(at).starts_with("»")) {
                EXPECT_TRUE(noBreakBefore(text, at)) << "before »";
            }
            if (text.substr(0, at).ends_with("«")) {
                // After the opening guillemet only U+00A0 is accepted, not the narrow U+202F that
                // is allowed before a sign.
                EXPECT_TRUE(text.substr(at).starts_with("\u00a0")) << "after «";
            }
        }
    }
}

TEST(LabelledDetailTest, ASpaceAfterTheColonButNotAfterAFullWidthOne) {
    // The label's own colon decides. An ASCII colon gets a space; the full-width one already has
    // room in its shape and gets none.
    EXPECT_EQ(labelledDetail("Download failed:", "timed out"), "Download failed: timed out");
    EXPECT_EQ(labelledDetail("下载失败：", "timed out"), "下载失败：timed out");
}

TEST_F(LocalizationTest, EnglishTextsAsTheMenuShowsThem) {
    auto localization = make({"en_US"});
    // The signs in front belong to the texts themselves, so a menu that shows them must not add
    // its own.
    EXPECT_EQ(localization.missingPermissionsTitle(), "⚠️ Missing Permissions");
    EXPECT_EQ(localization.updateNowTitle(), "↺ Update Now");
    EXPECT_EQ(localization.pitchVariationDescription(),
              "Each keystroke detunes itself a little - ± your chosen value. Keeps things "
              "human. Or haunted.");
    EXPECT_EQ(localization.audioLatencyDescription(),
              "- Ultra Low: most responsive, highest CPU usage\n"
              "- Low: very responsive, high CPU usage\n"
              "- Normal: balanced performance (recommended)\n"
              "- High: lower CPU usage, slight delay\n"
              "- Very High: lowest CPU usage, noticeable delay");
}

}  // namespace
}  // namespace clatterly
