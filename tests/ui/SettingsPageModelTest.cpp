#include "ui/SettingsPageModel.h"

#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "settings/SettingsStore.h"
#include "support/TempHome.h"
#include "ui/LocalizationManager.h"

#include <gtest/gtest.h>

namespace clatterly {
namespace {

Uuid id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08d-0000-4000-8000-000000000000", n);
    return *Uuid::parse(text);
}

SoundpackRegistryEntry entry(int n) {
    SoundpackRegistryEntry e;
    e.id = id(n);
    e.metadata = {"Entry " + std::to_string(n), "Brand", "Author", true};
    e.download.size = 512000;
    return e;
}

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
    test::TempHome home;
    SettingsStore store{home.configDir() / "settings.json"};
    ManualDispatcher dispatcher;
    NotificationCenter center{dispatcher};
    LocalizationManager text{store, center, {"en_US"}};
};

TEST_F(SettingsPageModelTest, DeviceListDropsTheDefaultEntryAndKeepsAGoneDeviceVisible) {
    const std::vector<AudioDevice> devices{
        {"system-default", "Default", 1}, {"sink.a", "Speakers", 2}, {"sink.b", "Headset", 3}};
    struct Case {
        std::optional<std::string> saved;
        std::vector<std::string> ids;
    };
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
        if (c.saved == "sink.gone") {
            EXPECT_EQ(listed[0].name, "Unknown Device (Disconnected)");
            EXPECT_EQ(listed[0].deviceID, 0u);
        }
    }
}

TEST_F(SettingsPageModelTest, PickerValuesAndUnmatchedStoredValues) {
    const auto latency = latencyOptions(text);
    ASSERT_EQ(latency.size(), 5u);
    EXPECT_EQ(latency[0].title, "Ultra Low");
    EXPECT_EQ(optionIndex(latency, 1024u), 4u);
    EXPECT_EQ(optionIndex(latency, 100u), std::nullopt);
    const auto idle = idleTimeoutOptions(text);
    std::vector<double> values;
    for (const auto& option : idle) {
        values.push_back(option.value);
    }
    EXPECT_EQ(values, (std::vector<double>{5, 10, 30, 60, 300, 0}));
    EXPECT_EQ(idle.back().title, "Never");
}

TEST_F(SettingsPageModelTest, CategoryRowsListInstalledThenCustomThenAvailable) {
    using Kind = SoundpackSectionRow::Kind;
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
    EXPECT_FALSE(allInstalled[1].isLast);
    EXPECT_TRUE(allInstalled[2].isLast);
}

// The catalogue's state has a row of its own, whatever else the section lists: built-in
// packs (custom rows) must not hide a failed fetch.
TEST_F(SettingsPageModelTest, TheCataloguesStateShowsBelowWhateverIsListed) {
    using Kind = SoundpackSectionRow::Kind;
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
        ASSERT_EQ(rows.size(), c.entries.size() + c.packs.size() + (c.status ? 1 : 0));
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].isLast, i + 1 == rows.size()) << i;
        }
        if (c.status) {
            EXPECT_EQ(rows.back().kind, *c.status);
            EXPECT_EQ(rows.back().followsOtherRows, rows.size() > 1);
        } else {
            EXPECT_EQ(rows.back().kind, Kind::registry);
        }
        if (!c.packs.empty()) {
            EXPECT_TRUE(rows[0].isBuiltIn);
        }
    }
}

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
    text.setCurrent(AppLanguage::german);
    EXPECT_EQ(customRowSubtitle(builtIn, text), "Integriert · Clatterly · by Clatterly");
}

TEST_F(SettingsPageModelTest, ShortcutsInTheDesktopsNotation) {
    EXPECT_EQ(shortcutText({40, controlModifier | optionModifier}), "Ctrl+Alt+K");
    EXPECT_EQ(shortcutText({49, commandModifier | shiftModifier}), "Shift+Super+Space");
    EXPECT_EQ(shortcutText({122, 0}), "F1");
    EXPECT_EQ(shortcutText({126, controlModifier}), "Ctrl+Up");
    EXPECT_EQ(shortcutText({1000, controlModifier}), "Ctrl+Key 1000");
}

}  // namespace
}  // namespace clatterly
