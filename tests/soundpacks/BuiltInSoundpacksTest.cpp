/*
 * Runs the shipped soundpacks through the same steps the program takes: find the packs, load a
 * configuration, then fill the shared sound libraries from it. The first test goes through the
 * packs one by one and compares each keyboard configuration with what was loaded. The second
 * starts from an empty home and follows the default choice from the manager into the settings file
 * and on to loaded sounds. Selecting a pack and loading its sounds are separate steps, so
 * activation comes last.
 */
#include "base/Log.h"
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundLibraryLoader.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "soundpacks/SoundpackLibrary.h"
#include "soundpacks/SoundpackManager.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace clatterly {
namespace {

namespace fs = std::filesystem;

// The packs shipped in Resources/Soundpacks, found the way the program finds them.
class BuiltInSoundpacksTest : public ::testing::Test {
  protected:
    // Declared before locations, so that the temporary home is in place when the current locations
    // are looked up.
    test::TempHome home;
    SoundpackLocations locations = SoundpackLocations::current();
};

TEST_F(BuiltInSoundpacksTest, EveryShippedPackDecodesAndEveryListedFileLoads) {
    const std::vector<Soundpack> packs = loadAllSoundpacks(locations);
    // Lower bounds, so adding a pack does not break the test. Without them an empty list would
    // pass the loop below unnoticed.
    ASSERT_GE(soundpacksInCategory("keyboard", packs).size(), 2u);
    ASSERT_GE(soundpacksInCategory("mouse", packs).size(), 1u);

    SoundLibraries libraries;
    SoundpackConfigManager configs(libraries, locations);
    // The callback supplies an output rate, here fixed at 48000 Hz, so no audio device is needed.
    SoundLibraryLoader loader(
        libraries, [] { return 48000.0; }, locations);
    for (const Soundpack& pack : packs) {
        SCOPED_TRACE(pack.name);
        EXPECT_EQ(pack.path.rfind("Resources/Soundpacks/", 0), 0u);
        // One capture per pack, so an error is reported under the name of the pack that caused it.
        LogCapture log;
        const std::optional<SoundpackConfig> config = configs.loadConfig(pack.path, pack.name);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->license.type, "CC0-1.0");
        if (pack.category == "mouse") {
            loader.preloadMouseSounds(pack, *config);
            EXPECT_EQ(libraries.mouse()->size(), 4u);
        } else {
            loader.preloadSounds(pack);
            const auto library = libraries.keyboard();
            // Follows the configuration into the library: a file listed for any key, press or
            // release, has to be there after preloading.
            for (const auto& [key, sound] : config->sounds) {
                for (const auto* list : {&sound.down, &sound.up}) {
                    for (const std::string& file : *list) {
                        EXPECT_TRUE(library->contains(file)) << key << ": " << file;
                    }
                }
            }
            // Needed before the lookups below, which name a key but no pack.
            configs.setKeyboardConfig(*config);
            for (const char* key : {"a", "space", "enter", "backspace", "shiftLeft", "f13"}) {
                EXPECT_FALSE(configs.soundFilesForKey(key, false).empty()) << key;
            }
        }
        EXPECT_TRUE(log.texts(LogLevel::Error).empty());
    }
}

TEST_F(BuiltInSoundpacksTest, FreshHomeSelectsTheFirstShippedKeyboardAndMousePacks) {
    const std::vector<Soundpack> packs = loadAllSoundpacks(locations);
    SettingsStore store(home.configDir() / "settings.json");
    ManualDispatcher dispatcher;
    NotificationCenter center(dispatcher);
    SoundLibraries libraries;
    SoundpackConfigManager configs(libraries, locations);
    SoundLibraryLoader loader(
        libraries, [] { return 44100.0; }, locations);
    // The selection is made while the manager is built: the checks below follow without another
    // call to it.
    SoundpackManager manager(store, center, configs, loader, locations);

    // The expected default is the first pack of its category, in the order in which
    // loadAllSoundpacks returns them.
    const Soundpack keyboard = soundpacksInCategory("keyboard", packs).front();
    const Soundpack mouse = soundpacksInCategory("mouse", packs).front();
    ASSERT_TRUE(manager.currentKeyboardSoundpack());
    ASSERT_TRUE(manager.currentMouseSoundpack());
    EXPECT_EQ(manager.currentKeyboardSoundpack()->path, keyboard.path);
    EXPECT_EQ(manager.currentMouseSoundpack()->path, mouse.path);
    EXPECT_EQ(store.stringValue(SoundpackManager::keyboardSettingsKey), keyboard.id.toString());
    EXPECT_EQ(store.stringValue(SoundpackManager::mouseSettingsKey), mouse.id.toString());

    // The ids reach the file as well, for the next launch.
    ASSERT_TRUE(store.flush().saved());
    // A separate store reads the file itself, so an id held only in the first store's memory would
    // be noticed.
    SettingsStore reread(home.configDir() / "settings.json");
    EXPECT_EQ(reread.stringValue(SoundpackManager::keyboardSettingsKey), keyboard.id.toString());

    manager.activateCurrentSoundpacks();
    // Gives work queued on the dispatcher its turn before the libraries are examined.
    dispatcher.drain();
    EXPECT_FALSE(libraries.keyboard()->empty());
    EXPECT_FALSE(libraries.mouse()->empty());
    EXPECT_FALSE(configs.soundFilesForKey("a", false).empty());
}

}  // namespace
}  // namespace clatterly
