/*
 * Checks how stored settings, audio devices, sound packs and catalogue entries become the lists,
 * titles and subtitles of a settings page. The functions under test take plain values and return
 * plain values, so most tests build small inputs with the numbered helpers and compare whole
 * results. The fixture supplies the localization object that puts those results into words; a test
 * that needs another language changes it partway through. Shortcut texts take the language as an
 * argument instead and leave the fixture's objects alone.
 */
#include "ui/SettingsPageModel.h"

#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "settings/SettingsStore.h"
#include "support/TempHome.h"
#include "ui/LocalizationManager.h"

#include <gtest/gtest.h>

namespace clatterly {
namespace {

// The number is padded to eight digits, so id(3) parses "00000003-0000-4000-8000-000000000000".
// That is 36 characters, which with the terminating zero fill the 37-byte buffer exactly. Keep n
// between 0 and 99999999: a longer number would be cut off by snprintf, and the result of parse is
// dereferenced without a check.
Uuid id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08d-0000-4000-8000-000000000000", n);
    return *Uuid::parse(text);
}

// The same n gives the same id and name, so a test can find an entry again by id(n). The size is
// 500 * 1024 bytes, which RowSubtitles expects to read as "500 KB".
SoundpackRegistryEntry entry(int n) {
    SoundpackRegistryEntry e;
    e.id = id(n);
    e.metadata = {"Entry " + std::to_string(n), "Brand", "Author", true};
    e.download.size = 512000;
    return e;
}

// Brand and author are empty by default, which lets RowSubtitles check that absent parts are
// skipped. The path lies outside "Resources/Soundpacks/", so a pack counts as custom until a test
// gives it a built-in path.
Soundpack pack(int n, std::string brand = "", std::string author = "") {
    return Soundpack{id(n),
                     "Pack " + std::to_string(n),
                     std::move(brand),
                     std::move(author),
                     "keyboard",
                     "Soundpacks/x/"};
}

class SettingsPageModelTest : public ::testing::Test {
  protected:
    // Members are constructed in this order and destroyed in reverse, and each later one is built
    // from earlier ones: the store needs the folder, the center the dispatcher, the localization
    // both store and center. Moving a line up would hand over an object that does not exist yet.
    test::TempHome home;
    SettingsStore store{home.configDir() / "settings.json"};
    ManualDispatcher dispatcher;
    NotificationCenter center{dispatcher};
    // The settings file lies in this test's own temporary home, so no saved language interferes
    // and "en_US" leads to the English texts expected below.
    LocalizationManager text{store, center, {"en_US"}};
};

// The list leaves out "system-default" and keeps the other devices in their order. A saved device
// that is no longer connected is put in front, so the user's choice does not vanish from the
// picker.
TEST_F(SettingsPageModelTest, DeviceListDropsTheDefaultEntryAndKeepsAGoneDeviceVisible) {
    const std::vector<AudioDevice> devices{
        {"system-default", "Default", 1}, {"sink.a", "Speakers", 2}, {"sink.b", "Headset", 3}};
    struct Case {
        std::optional<std::string> saved;
        std::vector<std::string> ids;
    };
    // Having nothing saved and having "system-default" saved give the same list. A saved device
    // that is present adds no second row: "sink.b" still yields two. Only "sink.gone" matches
    // nothing and so makes a third.
    const Case cases[] = {
        {std::nullopt, {"sink.a", "sink.b"}},
        {"system-default", {"sink.a", "sink.b"}},
        {"sink.b", {"sink.a", "sink.b"}},
        {"sink.gone", {"sink.gone", "sink.a", "sink.b"}},
    };
    for (const Case& c : cases) {
        const auto listed = settingsDeviceList(devices, c.saved, text);
        std::vector<std::string> ids;
        for (const auto& device : listed) {
            ids.push_back(device.id);
        }
        EXPECT_EQ(ids, c.ids) << c.saved.value_or("(none)");
        // Comparing an optional with a string is false when it is empty, so the first case needs
        // no check of its own.
        if (c.saved == "sink.gone") {
            EXPECT_EQ(listed[0].name, "Unknown Device (Disconnected)");
            // The row for the absent device is made up from the saved id, so it carries 0 where
            // the connected devices have their own numbers 2 and 3.
            EXPECT_EQ(listed[0].deviceID, 0u);
        }
    }
}

// optionIndex looks for an exact match and gives its position, or nothing. It does not pick the
// nearest choice: 100 matches none of the latencies and stays without a selection.
TEST_F(SettingsPageModelTest, PickerValuesAndUnmatchedStoredValues) {
    const auto latency = latencyOptions(text);
    // This has to stop the test on failure, because the next line indexes into the list.
    ASSERT_EQ(latency.size(), 5u);
    EXPECT_EQ(latency[0].title, "Ultra Low");
    EXPECT_EQ(optionIndex(latency, 1024u), 4u);
    EXPECT_EQ(optionIndex(latency, 100u), std::nullopt);
    const auto idle = idleTimeoutOptions(text);
    std::vector<double> values;
    for (const auto& option : idle) {
        values.push_back(option.value);
    }
    // The order is part of the check: 0 stands last although it is the smallest number, because it
    // means that the timeout never comes.
    EXPECT_EQ(values, (std::vector<double>{5, 10, 30, 60, 300, 0}));
    EXPECT_EQ(idle.back().title, "Never");
}

TEST_F(SettingsPageModelTest, CategoryRowsListInstalledThenCustomThenAvailable) {
    using Kind = SoundpackSectionRow::Kind;
    // The two id sets are the installed entries and those being downloaded. Entry 3 is installed
    // and moves to the front, pack 9 follows, then entries 1 and 2 in catalogue order. Downloading
    // marks entry 2 but does not move it.
    const auto rows = soundpackSectionRows({entry(1), entry(2), entry(3)}, {pack(9)}, {id(3)},
                                           {id(2)}, false, false);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].entry->id, id(3));
    EXPECT_TRUE(rows[0].isInstalled);
    EXPECT_FALSE(rows[0].isLast);
    EXPECT_EQ(rows[1].kind, Kind::custom);
    EXPECT_FALSE(rows[1].isLast);
    EXPECT_EQ(rows[2].entry->id, id(1));
    EXPECT_EQ(rows[3].entry->id, id(2));
    EXPECT_TRUE(rows[3].isDownloading);
    EXPECT_TRUE(rows[3].isLast);

    // With every entry installed, the last custom row closes the section.
    const auto allInstalled =
        soundpackSectionRows({entry(1)}, {pack(8), pack(9)}, {id(1)}, {}, false, false);
    // Row 0 is the installed entry 1, so rows 1 and 2 are packs 8 and 9. No available entry
    // follows, and the last mark falls on pack 9.
    EXPECT_FALSE(allInstalled[1].isLast);
    EXPECT_TRUE(allInstalled[2].isLast);
}

// The catalogue's state has a row of its own, whatever else the section lists: built-in
// packs (custom rows) must not hide a failed fetch.
TEST_F(SettingsPageModelTest, TheCataloguesStateShowsBelowWhateverIsListed) {
    using Kind = SoundpackSectionRow::Kind;
    // Changing the path alone is enough to make the pack built-in; brand and author stay empty
    // here.
    Soundpack builtIn = pack(7);
    builtIn.path = "Resources/Soundpacks/Clatterly/";
    struct Case {
        const char* name;
        std::vector<SoundpackRegistryEntry> entries;
        std::vector<Soundpack> packs;
        bool isLoading;
        bool hasError;
        std::optional<Kind> status;  // none: the last row is a pack's
    };
    // Loading wins over an error when both are set, as in the first case. An error in turn shows
    // even when earlier entries are still listed. With neither, a catalogue without entries is
    // reported as empty, even if there are packs.
    const Case cases[] = {
        {"nothing, loading", {}, {}, true, true, Kind::fetching},
        {"nothing, failed", {}, {}, false, true, Kind::failed},
        {"nothing, empty catalogue", {}, {}, false, false, Kind::empty},
        {"built-in pack, loading", {}, {builtIn}, true, false, Kind::fetching},
        {"built-in pack, failed offline", {}, {builtIn}, false, true, Kind::failed},
        {"built-in pack, empty catalogue", {}, {builtIn}, false, false, Kind::empty},
        {"earlier entries kept, refresh failed", {entry(1)}, {builtIn}, false, true, Kind::failed},
        {"catalogue loaded", {entry(1)}, {builtIn}, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = soundpackSectionRows(c.entries, c.packs, {}, {}, c.isLoading, c.hasError);
        // One entry and one pack with a failed refresh make 1 + 1 + 1 = 3 rows; the loaded
        // catalogue makes 2, since it needs no status row.
        ASSERT_EQ(rows.size(), c.entries.size() + c.packs.size() + (c.status ? 1 : 0));
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].isLast, i + 1 == rows.size()) << i;
        }
        if (c.status) {
            EXPECT_EQ(rows.back().kind, *c.status);
            // A status row that stands alone is told apart from one below other rows.
            EXPECT_EQ(rows.back().followsOtherRows, rows.size() > 1);
        } else {
            // No entry is marked installed here, so entries come after the packs: the last row is
            // an entry, and row 0 is the built-in pack whenever there is one.
            EXPECT_EQ(rows.back().kind, Kind::registry);
        }
        if (!c.packs.empty()) {
            EXPECT_TRUE(rows[0].isBuiltIn);
        }
    }
}

// Parts are joined with " · " and empty ones are left out together with their separator, so a pack
// with an author but no brand does not get two dots in a row.
TEST_F(SettingsPageModelTest, RowSubtitles) {
    EXPECT_EQ(registryRowSubtitle(entry(1)), "Brand · by Author · 500 KB");
    EXPECT_EQ(customRowSubtitle(pack(1), text), "Custom");
    EXPECT_EQ(customRowSubtitle(pack(1, "Cherry", "Ann"), text), "Custom · Cherry · by Ann");
    EXPECT_EQ(customRowSubtitle(pack(1, "", "Ann"), text), "Custom · by Ann");
    // The packs that come with Clatterly say so, in the interface language.
    Soundpack builtIn = pack(2, "Clatterly", "Clatterly");
    builtIn.path = "Resources/Soundpacks/Clatterly/";
    EXPECT_FALSE(isBuiltInSoundpack(pack(2)));
    EXPECT_TRUE(isBuiltInSoundpack(builtIn));
    EXPECT_EQ(customRowSubtitle(builtIn, text), "Built-in · Clatterly · by Clatterly");
    // The same pack is asked again after the switch, so the text must be looked up at each call.
    // The leading word changes with the language, while "by" stays as it is.
    text.setCurrent(AppLanguage::german);
    EXPECT_EQ(customRowSubtitle(builtIn, text), "Integriert · Clatterly · by Clatterly");
}

// Modifiers come out in the fixed order Ctrl, Alt, Shift, Super, with the key last. They are bits
// of a mask, so the order in which a test combines them has no effect.
TEST_F(SettingsPageModelTest, ShortcutsInTheDesktopsNotation) {
    const auto english = [](Shortcut shortcut) {
        return shortcutText(shortcut, AppLanguage::english);
    };
    EXPECT_EQ(english({40, controlModifier | optionModifier}), "Ctrl+Alt+K");
    EXPECT_EQ(english({49, commandModifier | shiftModifier}), "Shift+Super+Space");
    EXPECT_EQ(english({122, 0}), "F1");
    EXPECT_EQ(english({126, controlModifier}), "Ctrl+Up");
    EXPECT_EQ(english({87, optionModifier}), "Alt+Num 5");
    EXPECT_EQ(english({69, 0}), "Num +");
    // A modifier key can itself be the shortcut's key; it then takes the last place under its
    // plain name.
    EXPECT_EQ(english({56, controlModifier}), "Ctrl+Shift");
    // A key code without a name still gives a readable text, made of the word for "key" and the
    // number.
    EXPECT_EQ(english({1000, controlModifier}), "Ctrl+Key 1000");
}

TEST_F(SettingsPageModelTest, ShortcutKeyNamesInEveryLanguage) {
    // The modifiers read as the interface's own texts name them.
    const Shortcut all{36, controlModifier | optionModifier | shiftModifier | commandModifier};
    // Together the three shortcuts cover each modifier's name, a translated editing key and the
    // fallback for an unknown code.
    const Shortcut editing{51, shiftModifier};
    const Shortcut unknown{1000, controlModifier};
    struct Row {
        AppLanguage language;
        const char* all;
        const char* editing;
        const char* unknown;
    };
    const Row rows[] = {
        {AppLanguage::english, "Ctrl+Alt+Shift+Super+Return", "Shift+Backspace", "Ctrl+Key 1000"},
        {AppLanguage::spanish, "Ctrl+Alt+Mayús+Super+Intro", "Mayús+Retroceso", "Ctrl+Tecla 1000"},
        {AppLanguage::french, "Ctrl+Alt+Maj+Super+Entrée", "Maj+Retour arrière",
         "Ctrl+Touche 1000"},
        {AppLanguage::chinese, "Ctrl+Alt+Shift+Super+回车", "Shift+退格", "Ctrl+按键 1000"},
        {AppLanguage::japanese, "Ctrl+Alt+Shift+Super+Enter", "Shift+Backspace", "Ctrl+キー 1000"},
        {AppLanguage::german, "Strg+Alt+Umschalt+Super+Eingabe", "Umschalt+Rücktaste",
         "Strg+Taste 1000"},
        {AppLanguage::vietnamese, "Ctrl+Alt+Shift+Super+Enter", "Shift+Backspace",
         "Ctrl+Phím 1000"},
        {AppLanguage::italian, "Ctrl+Alt+Maiusc+Super+Invio", "Maiusc+Backspace",
         "Ctrl+Tasto 1000"},
        {AppLanguage::portuguese, "Ctrl+Alt+Shift+Super+Enter", "Shift+Backspace",
         "Ctrl+Tecla 1000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(rawValue(row.language));
        EXPECT_EQ(shortcutText(all, row.language), row.all);
        EXPECT_EQ(shortcutText(editing, row.language), row.editing);
        EXPECT_EQ(shortcutText(unknown, row.language), row.unknown);
    }
    // Letters, digits and function keys are the same everywhere.
    for (AppLanguage language : allAppLanguages) {
        EXPECT_EQ(shortcutText({122, 0}, language), "F1");
    }
}

}  // namespace
}  // namespace clatterly
