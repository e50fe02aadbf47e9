/*
 * Turns the controller's menu into a plain one, made only of labelled entries with keys, and
 * checks that it can stand in for the original. Keys and the numbers given to them must survive a
 * rebuild, the volume and pitch controls must become lists of choices that reach the settings, and
 * the labels must follow the chosen language. The tests build both menus through build() and then
 * compare rows by key or activate entries found by label.
 */
#include "support/EnglishLeftovers.h"
#include "support/MenuFixture.h"
#include "ui/PlainMenu.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace clatterly {
namespace {

using namespace test;

class PlainMenuTest : public ::testing::Test, public MenuFixture {
  protected:
    // menuText() has to come first: it applies queued changes to the controller's model, which
    // makePlainMenu() then reads.
    PlainMenu build() {
        menuText();
        return makePlainMenu(controller().menu(), controller());
    }

    // Every row by its key, with its label and where it stands ("Pitch Variation/± 10").
    static void collect(const PlainMenu& menu, const std::string& path,
                        std::map<std::string, std::string>& rows, std::vector<std::string>& keys) {
        // Goes down the tree depth first. The list takes each key, repeated or not, while the map
        // keeps one row per key, so rowsByKey() finds a duplicate when the two sizes differ.
        for (const PlainMenuEntry& entry : menu) {
            keys.push_back(entry.key);
            rows[entry.key] = path + entry.label;
            collect(entry.children, path + entry.label + "/", rows, keys);
        }
    }
    static std::map<std::string, std::string> rowsByKey(const PlainMenu& menu) {
        std::map<std::string, std::string> rows;
        std::vector<std::string> keys;
        collect(menu, "", rows, keys);
        EXPECT_EQ(rows.size(), keys.size()) << "every key of a menu is different";
        return rows;
    }

    // Searches one level only; rows of a submenu are found by passing its children. The pointer
    // leads into the given menu, which must outlive it.
    static const PlainMenuEntry* find(const PlainMenu& menu, const std::string& label) {
        for (const PlainMenuEntry& entry : menu) {
            if (entry.label == label) {
                return &entry;
            }
        }
        return nullptr;
    }
};

TEST_F(PlainMenuTest, EveryRowKeepsItsKeyWhileRowsComeAndGoAroundIt) {
    // Brands and pack names repeat across the sections and within a brand.
    library = {makePack(1, "Cedar", "Acme", "Kai"), makePack(2, "Cedar", "Acme", "Lu"),
               makePack(3, "Cedar", "Acme", "", "mouse"), makePack(4, "Ditto", "Bolt", ""),
               makePack(5, "Ditto", "Bolt", "")};
    currentKeyboard = library[0];
    const auto before = rowsByKey(build());

    // Sections for the missing permission and for an update appear above and between the
    // rows that were there.
    controller().setNeedsAuthorization(true);
    controller().setHasUpdate(true);
    const auto after = rowsByKey(build());
    EXPECT_GT(after.size(), before.size());
    // Comparing the path along with the key catches a key that survives but has moved to another
    // row, as would happen if keys were counted from the top of the menu.
    for (const auto& [key, row] : before) {
        ASSERT_EQ(after.count(key), 1u) << key;
        EXPECT_EQ(after.at(key), row) << key;
    }

    // Numbers follow the keys: the same row, the same number, and a new row a new one.
    PlainMenuIds ids;
    std::set<int> numbers;
    for (const auto& [key, row] : before) {
        numbers.insert(ids.idFor(key));
    }
    // As many numbers as keys means that no two rows share one, and the smallest is 1.
    EXPECT_EQ(numbers.size(), before.size());
    EXPECT_EQ(*numbers.begin(), 1);
    for (const auto& [key, row] : after) {
        const int id = ids.idFor(key);
        // Holds in both directions: a key seen before must get one of the numbers already given,
        // and a new key must get none of them.
        EXPECT_EQ(before.count(key) == 1, numbers.count(id) == 1) << key;
    }
}

TEST_F(PlainMenuTest, OffersTheControlsAsChoicesThatReachTheSettings) {
    settings.setVolumeForDevice(0.37f, "sink.speakers");
    settings.setPitchVariation(7.5f);
    const PlainMenu menu = build();

    const PlainMenuEntry* enable = find(menu, "Clatterly");
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(enable->toggle, PlainMenuEntry::Toggle::checkmark);
    EXPECT_TRUE(enable->isOn);

    const PlainMenuEntry* volume = find(menu, "Volume");
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(volume->children.size(), 11u);
    // Collects the label of each checked choice, so two checked at once would show up as a longer
    // string. The volume 0.37 lies between two steps and checks the nearest, 40%.
    std::string checked;
    for (const PlainMenuEntry& choice : volume->children) {
        EXPECT_EQ(choice.toggle, PlainMenuEntry::Toggle::radio);
        checked += choice.isOn ? choice.label : "";
    }
    EXPECT_EQ(checked, "40%");
    find(volume->children, "80%")->activate();
    EXPECT_FLOAT_EQ(settings.volumeForDevice("sink.speakers"), 0.8f);

    const PlainMenuEntry* pitch = find(menu, "Pitch Variation");
    ASSERT_NE(pitch, nullptr);
    EXPECT_TRUE(find(pitch->children, "± 7.5")->isOn);
    // The menu is not built again after a change; its entries must go on working although the
    // settings have moved on since.
    find(pitch->children, "± 10")->activate();
    EXPECT_FLOAT_EQ(settings.pitchVariation(), 10.0f);

    enable->activate();
    EXPECT_FALSE(appState.isEnabled());
    find(menu, "Quit")->activate();
    EXPECT_EQ(terminations, 1);
}

TEST_F(PlainMenuTest, EveryRowSpeaksTheChosenLanguageNumbersToo) {
    library = {makePack(1, "Cedar", "Acme", "Kai"), makePack(2, "Pebble", "Rock", "", "mouse")};
    currentKeyboard = library[0];
    settings.setVolumeForDevice(0.4f, "sink.speakers");
    settings.setPitchVariation(7.5f);
    controller().setNeedsAuthorization(true);
    controller().setHasUpdate(true);
    // Every row's label and every tool tip of the menu, by the row's key.
    const auto shown = [&](AppLanguage language) {
        localization.setCurrent(language);
        test::ShownTexts texts = rowsByKey(build());
        std::vector<const MenuModel*> menus{&controller().menu()};
        // Visits the submenus too, by adding them to the list being walked. An index is used
        // because push_back() may move the vector's storage, which would break an iterator.
        for (size_t m = 0; m < menus.size(); ++m) {
            for (const MenuItem& item : *menus[m]) {
                if (!item.toolTip.empty()) {
                    texts["toolTip of " + item.title] = item.toolTip;
                }
                menus.push_back(&item.submenu);
            }
        }
        return texts;
    };
    const test::ShownTexts english = shown(AppLanguage::english);
    EXPECT_EQ(english.at("volume/40"), "Volume/40%");
    EXPECT_EQ(english.at("pitch/7.5"), "Pitch Variation/± 7.5");
    for (AppLanguage language : allAppLanguages) {
        if (language == AppLanguage::english) {
            continue;
        }
        const test::ShownTexts translated = shown(language);
        // The words passed along are pack, brand and author names, the version and the pitch
        // numbers, none of which is a phrase to translate.
        const test::EnglishLeftovers leftovers(language, {"Cedar", "Acme", "Kai", "Pebble", "Rock",
                                                          "1.2.3", "10", "7.5", "5", "2.5", "0"});
        EXPECT_EQ(leftovers.find(english, translated), std::vector<std::string>())
            << rawValue(language);
        if (language == AppLanguage::german) {
            // The key keeps its English form and decimal point, "pitch/7.5", while the label reads
            // "± 7,5". Keys built from labels would change with the language.
            EXPECT_EQ(translated.at("volume/40"), "Lautstärke/40\u00a0%");
            EXPECT_EQ(translated.at("pitch/7.5"), "Tonhöhenvariation/± 7,5");
        }
        if (language == AppLanguage::french) {
            // "Volume" is the same word in French, so the narrow no-break space before the percent
            // sign is what shows that the number was localized.
            EXPECT_EQ(translated.at("volume/40"), "Volume/40\u202f%");
        }
    }
}

}  // namespace
}  // namespace clatterly
