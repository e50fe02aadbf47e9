/*
 * Runs the choice of keyboard and mouse packs through real settings, folders, configs and sound
 * libraries. A manager picks its packs from the store and the folders when it is constructed,
 * loads them on activation, and on each selection stores the id, loads config and sounds, and
 * posts settingsDidChange. Most tests use a manual dispatcher, so nothing deferred happens until
 * drain is called, and the state before and after can be compared. Two tests bring in real
 * threads: one loads a very large pack, the other reads configs and libraries while packs are
 * switched.
 */
#include "soundpacks/SoundpackManager.h"

#include "base/Log.h"
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "base/ThreadedDispatcher.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundLibraryLoader.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "soundpacks/SoundpackLibrary.h"
#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace clatterly {
namespace {

namespace fs = std::filesystem;
using test::ConfigSpec;
using test::writeAudio;
using test::writePack;

const char* const kDeep = "AAAAAAAA-0000-4000-8000-000000000001";
const char* const kBright = "BBBBBBBB-0000-4000-8000-000000000002";
const char* const kClick = "CCCCCCCC-0000-4000-8000-000000000003";
const char* const kCustom = "DDDDDDDD-0000-4000-8000-000000000004";

// Everything the selection touches, real, below a temporary home.
class SoundpackManagerTest : public ::testing::Test {
  protected:
    // Counts the announcements that reach observers of the fixture's center. Tests drain the
    // dispatcher before they read the count.
    SoundpackManagerTest() {
        center.addObserver(SettingsEngine::settingsDidChange, [this] { ++posts; });
    }

    // Two built-in keyboard packs and one built-in mouse pack, with a sound each.
    void installBuiltIns() {
        // The digits in the folder names fix the scan order, which makes Deep the first keyboard
        // pack and so the expected fallback throughout these tests.
        writeKeyboardPack(builtIn / "1-Deep", kDeep, "Deep", "deep.wav");
        writeKeyboardPack(builtIn / "2-Bright", kBright, "Bright", "bright.wav");
        // One list holds the click and the other the release, so a loaded mouse library has two
        // entries.
        writePack(builtIn / "3-Click", {.id = kClick,
                                        .name = "Click",
                                        .category = "mouse",
                                        .sounds = {{"left", {{"click.wav"}, {"release.wav"}}}}});
        writeAudio(builtIn / "3-Click" / "click.wav", 48000, 2, 100);
        writeAudio(builtIn / "3-Click" / "release.wav", 48000, 2, 100);
    }

    static void writeKeyboardPack(const fs::path& folder, const char* id, const char* name,
                                  const char* sound) {
        // The only entry is "default", so any key without an entry of its own plays this sound.
        // The second list stays empty.
        writePack(folder, {.id = id, .name = name, .sounds = {{"default", {{sound}, {}}}}});
        writeAudio(folder / sound, 48000, 2, 100);
    }

    // Left to each test because the constructor already reads the store and the folders, so both
    // must be prepared first. Calling it again on the same store acts like a restart of the
    // program.
    std::unique_ptr<SoundpackManager> makeManager() {
        return std::make_unique<SoundpackManager>(store, center, configs, loader, locations);
    }

    // Reads the store and not the manager, so a choice that was made but never saved is noticed.
    std::optional<std::string> stored(const char* key) { return store.stringValue(key); }

    // Declaration order matters here: later members are built from earlier ones and are destroyed
    // before them. A manager is a local of its test, so it goes before anything it was given.
    test::TempHome home;
    SoundpackLocations locations = test::locationsBelow(home.root());
    fs::path builtIn = *locations.resourceDirectory / "Soundpacks";
    fs::path custom = locations.customFolder();
    SettingsStore store{home.configDir() / "settings.json"};
    ManualDispatcher dispatcher;
    NotificationCenter center{dispatcher};
    SoundLibraries libraries;
    SoundpackConfigManager configs{libraries, locations};
    // A fixed rate takes the place of a real output device. It equals the rate of the files
    // written by writeAudio in these tests.
    SoundLibraryLoader loader{libraries, [] { return 48000.0; }, locations};
    int posts = 0;
};

TEST_F(SoundpackManagerTest, FreshStartChoosesTheFirstPackOfEachRoleAndStoresIt) {
    installBuiltIns();
    auto manager = makeManager();
    ASSERT_TRUE(manager->currentKeyboardSoundpack());
    ASSERT_TRUE(manager->currentMouseSoundpack());
    EXPECT_EQ(manager->currentKeyboardSoundpack()->name, "Deep");
    EXPECT_EQ(manager->currentKeyboardSoundpack()->path, "Resources/Soundpacks/1-Deep/");
    EXPECT_EQ(manager->currentMouseSoundpack()->name, "Click");
    // The store was empty, so these values can only come from the constructor, which saves its
    // choice at once.
    EXPECT_EQ(stored(SoundpackManager::keyboardSettingsKey), kDeep);
    EXPECT_EQ(stored(SoundpackManager::mouseSettingsKey), kClick);

    // Nothing is loaded or announced before activation.
    EXPECT_FALSE(configs.keyboardConfig());
    EXPECT_TRUE(libraries.keyboard()->empty());
    EXPECT_EQ(posts, 0);

    LogCapture log;
    // Activation loads the packs already chosen. As the choice does not change, the count of posts
    // below is still 0 afterwards.
    manager->activateCurrentSoundpacks();
    dispatcher.drain();
    EXPECT_TRUE(log.contains("Loaded config for soundpack: 'Deep'"));
    EXPECT_TRUE(log.contains("Loaded config for soundpack: 'Click'"));
    ASSERT_TRUE(configs.keyboardConfig());
    EXPECT_EQ(configs.keyboardConfig()->metadata.name, "Deep");
    EXPECT_EQ(configs.mouseConfig()->metadata.name, "Click");
    EXPECT_TRUE(libraries.keyboard()->contains("deep.wav"));
    EXPECT_EQ(libraries.mouse()->size(), 2u);
    EXPECT_EQ(posts, 0);
    // The pack has no entry for "a", so the answer comes from "default". Passing false selects the
    // first of the two lists.
    EXPECT_EQ(configs.soundFilesForKey("a", false), std::vector<std::string>{"deep.wav"});
}

TEST_F(SoundpackManagerTest, NoPacksMeansNoChoiceAndNoStoredKeys) {
    // One key names a pack that is not installed and the other is no id at all. Both are removed
    // instead of being left for the next start.
    store.setString(SoundpackManager::keyboardSettingsKey, kDeep);
    store.setString(SoundpackManager::mouseSettingsKey, "not a uuid");
    auto manager = makeManager();
    EXPECT_FALSE(manager->currentKeyboardSoundpack());
    EXPECT_FALSE(manager->currentMouseSoundpack());
    EXPECT_FALSE(store.contains(SoundpackManager::keyboardSettingsKey));
    EXPECT_FALSE(store.contains(SoundpackManager::mouseSettingsKey));
    // Activation has to cope with no current pack in either role and leave no config behind.
    manager->activateCurrentSoundpacks();
    dispatcher.drain();
    EXPECT_TRUE(configs.soundFilesForKey("a", false).empty());
}

TEST_F(SoundpackManagerTest, StoredChoiceIsKeptInEitherCaseAndRewrittenInUpperCase) {
    installBuiltIns();
    struct Case {
        const char* storedText;
        const char* chosen;
    };
    // In order: the id in lower case, the id as stored normally, text that is no id, and a valid
    // id without a pack. The last two fall back to Deep.
    const Case cases[] = {{"bbbbbbbb-0000-4000-8000-000000000002", "Bright"},
                          {kBright, "Bright"},
                          {"not a uuid", "Deep"},
                          {"EEEEEEEE-0000-4000-8000-000000000009", "Deep"}};
    for (const Case& c : cases) {
        store.setString(SoundpackManager::keyboardSettingsKey, c.storedText);
        // A new manager in each round, because the stored text is read on construction.
        auto manager = makeManager();
        EXPECT_EQ(manager->currentKeyboardSoundpack()->name, c.chosen) << c.storedText;
        // The store ends up with the id in its normal form. For the first case the lower-case b's
        // become BBBBBBBB, and for the last two Deep's id replaces the unusable text.
        EXPECT_EQ(stored(SoundpackManager::keyboardSettingsKey),
                  manager->currentKeyboardSoundpack()->id.toString());
    }
}

TEST_F(SoundpackManagerTest, SelectingLoadsConfigAndSoundsAndPostsEveryTime) {
    installBuiltIns();
    auto manager = makeManager();
    const std::vector<Soundpack> library = loadAllSoundpacks(locations);
    const Soundpack bright = *soundpackWithId(*Uuid::parse(kBright), library);

    manager->selectKeyboardSoundpack(bright);

    dispatcher.drain();
    EXPECT_EQ(manager->currentKeyboardSoundpack()->name, "Bright");
    EXPECT_EQ(stored(SoundpackManager::keyboardSettingsKey), kBright);
    EXPECT_EQ(configs.keyboardConfig()->metadata.name, "Bright");
    EXPECT_TRUE(libraries.keyboard()->contains("bright.wav"));
    // A load replaces the whole library and does not add to it.
    EXPECT_FALSE(libraries.keyboard()->contains("deep.wav"));
    EXPECT_EQ(posts, 1);

    LogCapture log;
    // Choosing the current pack again is not skipped: its config and sounds are loaded anew and a
    // second post follows.
    manager->selectKeyboardSoundpack(bright);
    dispatcher.drain();
    EXPECT_TRUE(log.contains("Loaded config for soundpack: 'Bright'"));
    EXPECT_TRUE(log.contains("Preloaded 1 sounds for soundpack: 'Bright'"));
    EXPECT_EQ(posts, 2);
}

TEST_F(SoundpackManagerTest, ThePreviousPackSoundsUntilTheNewOneIsIn) {
    installBuiltIns();
    auto manager = makeManager();
    // Loads Deep first, so that there is a previous pack whose sounds can go on.
    manager->activateCurrentSoundpacks();
    dispatcher.drain();
    const std::vector<Soundpack> library = loadAllSoundpacks(locations);
    const Soundpack deep = *soundpackWithId(*Uuid::parse(kDeep), library);
    const Soundpack bright = *soundpackWithId(*Uuid::parse(kBright), library);
    using Strings = std::vector<std::string>;
    Strings events;
    // The callback refers to the local events list, so the observer is declared after that list
    // and destroyed before it.
    const ScopedObserver observer(
        center, center.addObserver(SettingsEngine::settingsDidChange,
                                   [&] { events.push_back("settingsDidChange"); }));

    LogCapture log;
    manager->selectKeyboardSoundpack(bright, [&] { events.push_back("whenLoaded"); });
    // Chosen, stored and its config read at once...
    EXPECT_EQ(manager->currentKeyboardSoundpack()->name, "Bright");
    EXPECT_EQ(stored(SoundpackManager::keyboardSettingsKey), kBright);
    EXPECT_TRUE(log.contains("Loaded config for soundpack: 'Bright'"));
    // ...while keys still play the previous pack, with its own config.
    EXPECT_FALSE(log.contains("Preloaded 1 sounds for soundpack: 'Bright'"));
    // The config has been read but is not in use yet, because it must change together with the
    // sounds. Names are filtered by the loaded library, so Bright's config against Deep's sounds
    // would turn "bright.wav" into an empty answer.
    EXPECT_EQ(configs.keyboardConfig()->metadata.name, "Deep");
    EXPECT_EQ(configs.soundFilesForKey("a", false), Strings{"deep.wav"});
    EXPECT_TRUE(events.empty());

    dispatcher.drain();
    EXPECT_EQ(configs.soundFilesForKey("a", false), Strings{"bright.wav"});
    // Observers hear of the change before the caller's own callback runs, and both run only after
    // the new sounds are in place.
    EXPECT_EQ(events, (Strings{"settingsDidChange", "whenLoaded"}));
    const Strings lines = log.texts();
    const auto configLine =
        std::find(lines.begin(), lines.end(), "Loaded config for soundpack: 'Bright'");
    const auto soundsLine =
        std::find(lines.begin(), lines.end(), "Preloaded 1 sounds for soundpack: 'Bright'");
    // If the config line were missing, its iterator would equal end and this comparison would
    // fail, so it checks presence as well as order.
    EXPECT_LT(configLine, soundsLine);
    EXPECT_NE(soundsLine, lines.end());

    // A newer choice stops the older load; each choice still announces itself, in order.
    events.clear();
    log.clear();
    // Nothing is drained between these two calls, so the load of Deep is still waiting when Bright
    // replaces it. Deep's sounds are never loaded, yet its post and its callback still come, ahead
    // of Bright's.
    manager->selectKeyboardSoundpack(deep, [&] { events.push_back("deep"); });
    manager->selectKeyboardSoundpack(bright, [&] { events.push_back("bright"); });
    dispatcher.drain();
    EXPECT_EQ(events, (Strings{"settingsDidChange", "deep", "settingsDidChange", "bright"}));
    EXPECT_FALSE(log.contains("Preloaded 1 sounds for soundpack: 'Deep'"));
    EXPECT_EQ(configs.soundFilesForKey("a", false), Strings{"bright.wav"});

    // Quitting while a load waits: it never lands.
    manager->selectKeyboardSoundpack(deep, [&] { events.push_back("late"); });
    // Destroys the manager while its load is still queued. The drain that follows must neither
    // change the config and library nor call the callback.
    manager.reset();
    dispatcher.drain();
    EXPECT_EQ(configs.keyboardConfig()->metadata.name, "Bright");
    EXPECT_TRUE(libraries.keyboard()->contains("bright.wav"));
    EXPECT_EQ(events.back(), "bright");
}

// The real runtime: pool threads decode while this thread turns the main queue.
TEST_F(SoundpackManagerTest, APackOfTwentyThousandFilesLoadsWhileTheCurrentOneKeepsSounding) {
    installBuiltIns();
    const fs::path big = custom / "big";
    // The config names only f0.wav, yet the library is later expected to hold every file, so
    // loading goes by the folder and not by the config.
    writePack(big, {.id = kCustom, .name = "Big", .sounds = {{"a", {{"f0.wav"}, {}}}}});
    constexpr int files = 20000;
    for (int i = 0; i < files; ++i) {
        // Very small sound data keeps the files short, so it is their number that makes the load
        // long. Declared and actual size agree, which makes each file well formed.
        test::writeRawWav(big / ("f" + std::to_string(i) + ".wav"),
                          {.declaredDataBytes = 64, .dataBytes = 64});
    }
    const Soundpack bigPack = *soundpackWithId(*Uuid::parse(kCustom), loadAllSoundpacks(locations));
    const Soundpack deep = *soundpackWithId(*Uuid::parse(kDeep), loadAllSoundpacks(locations));

    RunLoop mainLoop;
    mainLoop.runPending();  // this thread is the main thread
    // Turns the main queue once before each check of the condition. Without these turns, work that
    // the pool hands back to this thread would never run and the wait could not end.
    auto turnMainUntil = [&mainLoop](const std::function<bool()>& done) {
        return test::waitFor(
            [&] {
                mainLoop.runPending();
                return done();
            },
            300);
    };
    // These locals are used in place of the fixture's dispatcher and center, so the posts counter
    // sees nothing from this test. They are declared before the manager and therefore outlive it.
    ThreadedDispatcher threaded(mainLoop, 2);
    NotificationCenter realCenter(threaded);
    // The choice must be stored here, because the custom pack comes before the built-in ones and
    // would otherwise be taken as the first keyboard pack.
    store.setString(SoundpackManager::keyboardSettingsKey, kDeep);
    auto manager =
        std::make_unique<SoundpackManager>(store, realCenter, configs, loader, locations);
    manager->activateCurrentSoundpacks();
    // Config and sounds arrive together, so once the config is there the key can be checked at
    // once.
    ASSERT_TRUE(turnMainUntil([&] { return configs.keyboardConfig() != nullptr; }));
    ASSERT_EQ(configs.soundFilesForKey("a", false), std::vector<std::string>{"deep.wav"});

    LogCapture log;
    manager->selectKeyboardSoundpack(bigPack);
    int turnsWhileLoading = 0;
    ASSERT_TRUE(turnMainUntil([&] {
        // The new library appears in one step, so this single name shows that the whole pack has
        // landed. Until then the old pack has to answer in full.
        if (libraries.keyboard()->contains("f0.wav")) {
            return true;
        }
        ++turnsWhileLoading;
        // Every key meanwhile finds the previous pack's sound.
        EXPECT_EQ(configs.soundFilesForKey("a", false), std::vector<std::string>{"deep.wav"});
        return false;
    }));
    // More than one turn means that this thread kept running while the pack was loading and was
    // not held up until its end.
    EXPECT_GT(turnsWhileLoading, 1);
    // The exact count shows that no file was lost and that deep.wav did not stay behind.
    EXPECT_EQ(libraries.keyboard()->size(), static_cast<size_t>(files));
    EXPECT_EQ(configs.soundFilesForKey("a", false), std::vector<std::string>{"f0.wav"});

    // Quitting in the middle of such a load ends it: the manager goes without waiting for
    // the rest of the pack.
    manager->selectKeyboardSoundpack(deep);
    ASSERT_TRUE(turnMainUntil([&] { return libraries.keyboard()->contains("deep.wav"); }));
    // The first load of this pack has already logged its line, which would spoil the check for its
    // absence below.
    log.clear();
    manager->selectKeyboardSoundpack(bigPack);
    // Reset follows the selection without a turn of the main queue, so the new sounds cannot have
    // been put in place yet and Deep's library must remain.
    manager.reset();
    EXPECT_FALSE(log.contains("Preloaded 20000 sounds for soundpack: 'Big'"));
    EXPECT_TRUE(libraries.keyboard()->contains("deep.wav"));
}

TEST_F(SoundpackManagerTest, SelectingAVanishedPackFallsBackToTheFirstOfItsRole) {
    installBuiltIns();
    writeKeyboardPack(custom / "mine", kCustom, "Mine", "mine.wav");
    auto manager = makeManager();
    // This copy outlives the folder, which lets the test select a pack that is no longer on disk.
    const Soundpack mine = *soundpackWithId(*Uuid::parse(kCustom), loadAllSoundpacks(locations));
    manager->selectKeyboardSoundpack(mine);
    dispatcher.drain();
    EXPECT_EQ(manager->currentKeyboardSoundpack()->name, "Mine");
    // Drops the post of the first selection, so that only those of the fallback are counted.
    posts = 0;

    fs::remove_all(custom / "mine");
    LogCapture log;
    manager->selectKeyboardSoundpack(mine);  // from a stale menu
    dispatcher.drain();
    EXPECT_TRUE(log.contains("Keyboard soundpack 'Mine' is no longer available — falling back"));
    EXPECT_EQ(manager->currentKeyboardSoundpack()->name, "Deep");
    EXPECT_EQ(stored(SoundpackManager::keyboardSettingsKey), kDeep);
    EXPECT_EQ(configs.keyboardConfig()->metadata.name, "Deep");
    EXPECT_TRUE(libraries.keyboard()->contains("deep.wav"));
    // The failed choice and its fallback together make one announcement, not two.
    EXPECT_EQ(posts, 1);
}

TEST_F(SoundpackManagerTest, VanishedMousePackWithNoOtherLeavesTheMouseSilent) {
    installBuiltIns();
    auto manager = makeManager();
    manager->activateCurrentSoundpacks();
    dispatcher.drain();
    // A copy, because the manager's own current pack is gone by the time the checks run.
    const Soundpack click = *manager->currentMouseSoundpack();
    ASSERT_FALSE(libraries.mouse()->empty());

    // This is the only mouse pack, so the fallback finds nothing and the keyboard packs must not
    // be taken in its place.
    fs::remove_all(builtIn / "3-Click");
    LogCapture log;
    manager->selectMouseSoundpack(click);
    dispatcher.drain();
    EXPECT_TRUE(log.contains("Mouse soundpack 'Click' is no longer available — falling back"));
    EXPECT_FALSE(manager->currentMouseSoundpack());
    // Having no choice is expressed by an absent key, not by an empty value.
    EXPECT_FALSE(store.contains(SoundpackManager::mouseSettingsKey));
    EXPECT_FALSE(configs.mouseConfig());
    // Config and sounds both have to go, or clicks of the removed pack could still be played.
    EXPECT_TRUE(libraries.mouse()->empty());
}

TEST_F(SoundpackManagerTest, ActivationOfAVanishedPackReloadsTheFallback) {
    installBuiltIns();
    writeKeyboardPack(custom / "mine", kCustom, "Mine", "mine.wav");
    store.setString(SoundpackManager::keyboardSettingsKey, kCustom);
    auto manager = makeManager();
    // The folder still exists at construction, so Mine is accepted. It disappears only between
    // construction and activation, which is the gap this test is about.
    EXPECT_EQ(manager->currentKeyboardSoundpack()->name, "Mine");
    fs::remove_all(custom / "mine");

    manager->activateCurrentSoundpacks();

    dispatcher.drain();
    EXPECT_EQ(manager->currentKeyboardSoundpack()->name, "Deep");
    EXPECT_EQ(configs.keyboardConfig()->metadata.name, "Deep");
    EXPECT_EQ(posts, 1);  // from the reload
}

TEST_F(SoundpackManagerTest, ReloadWithoutCurrentPackClearsTheConfigAndStillPosts) {
    auto manager = makeManager();
    // Planted so that clearing can be seen. Without it the config would be empty from the start
    // and the check would prove nothing.
    configs.setKeyboardConfig(SoundpackConfig{});
    manager->reloadKeyboardSoundpack();
    dispatcher.drain();
    EXPECT_FALSE(configs.keyboardConfig());
    EXPECT_FALSE(manager->currentKeyboardSoundpack());
    // Observers are told even though no pack is current, since the config they may have relied on
    // is gone.
    EXPECT_EQ(posts, 1);
}

TEST_F(SoundpackManagerTest, PackWithoutAUsableConfigStillBecomesCurrent) {
    installBuiltIns();
    auto manager = makeManager();
    manager->activateCurrentSoundpacks();
    dispatcher.drain();

    writeKeyboardPack(custom / "broken", kCustom, "Broken", "broken.wav");
    // The pack has to be listed before its config is deleted, because the scan skips folders
    // without one. The folder itself stays, so the pack does not count as vanished.
    const Soundpack broken = *soundpackWithId(*Uuid::parse(kCustom), loadAllSoundpacks(locations));
    fs::remove(custom / "broken" / "config.json");
    LogCapture log;
    manager->selectKeyboardSoundpack(broken);
    dispatcher.drain();
    EXPECT_TRUE(log.contains("Config not found for soundpack: 'Broken'"));
    EXPECT_EQ(manager->currentKeyboardSoundpack()->name, "Broken");
    EXPECT_EQ(stored(SoundpackManager::keyboardSettingsKey), kCustom);
    EXPECT_FALSE(configs.keyboardConfig());
    // Sounds are read from the folder and load without a config. No key can reach them, though,
    // because the mapping from keys to files is missing.
    EXPECT_TRUE(libraries.keyboard()->contains("broken.wav"));
    EXPECT_TRUE(configs.soundFilesForKey("a", false).empty());

    // Well-formed JSON that does not describe a pack. Unlike a missing file, this is logged as an
    // error, and exactly once.
    test::writeFile(custom / "broken" / "config.json", "{\"id\": 1}");
    log.clear();
    manager->selectKeyboardSoundpack(broken);
    dispatcher.drain();
    ASSERT_EQ(log.texts(LogLevel::Error).size(), 1u);
    EXPECT_EQ(
        log.texts(LogLevel::Error)[0].rfind("Failed to decode SoundpackConfig for 'Broken': ", 0),
        0u);

    // A mouse pack without a config loads no clicks, and the previous pack's stop sounding.
    writePack(custom / "mouse",
              {.id = "EEEEEEEE-0000-4000-8000-000000000005", .name = "Mute", .category = "mouse"});
    const Soundpack mute = *soundpackWithId(*Uuid::parse("EEEEEEEE-0000-4000-8000-000000000005"),
                                            loadAllSoundpacks(locations));
    fs::remove(custom / "mouse" / "config.json");
    // Makes sure that Click's sounds are still loaded, otherwise the empty library at the end
    // would say nothing.
    ASSERT_FALSE(libraries.mouse()->empty());
    manager->selectMouseSoundpack(mute);
    dispatcher.drain();
    EXPECT_EQ(manager->currentMouseSoundpack()->name, "Mute");
    EXPECT_TRUE(libraries.mouse()->empty());
}

TEST_F(SoundpackManagerTest, LoadConfigTriesSupportThenResourcesWithoutPrefixThenWithPrefix) {
    const std::string path = "Resources/Soundpacks/X/";
    // The id is the same everywhere, so the name in the result tells which folder was read.
    auto write = [](const fs::path& folder, const char* name) {
        writePack(folder, {.id = kDeep, .name = name});
    };
    LogCapture log;
    EXPECT_FALSE(configs.loadConfig(path, "X"));
    EXPECT_TRUE(log.contains("Config not found for soundpack: 'X'"));

    // The three places are filled from the last one tried to the first, so each new file must win
    // over those already there. This one keeps the prefix below the resource directory and ends in
    // Resources/Resources/Soundpacks/X if that directory is itself called Resources.
    write(*locations.resourceDirectory / "Resources/Soundpacks/X", "third");
    EXPECT_EQ(configs.loadConfig(path, "X")->metadata.name, "third");
    // Here the leading "Resources/" is cut from the path before it is joined to the resource
    // directory.
    write(*locations.resourceDirectory / "Soundpacks/X", "second");
    EXPECT_EQ(configs.loadConfig(path, "X")->metadata.name, "second");
    write(locations.supportDirectory / "Resources/Soundpacks/X", "first");
    // The answer changes with each file added, so loadConfig looks at the disk on every call and
    // does not keep an earlier result.
    EXPECT_EQ(configs.loadConfig(path, "X")->metadata.name, "first");
    EXPECT_TRUE(log.contains("Loaded config for soundpack: 'X'"));
}

TEST_F(SoundpackManagerTest, SoundFilesForKeyFiltersByTheLoadedNames) {
    EXPECT_TRUE(configs.soundFilesForKey("a", false).empty());

    SoundpackConfig config;
    config.sounds["a"] = KeySound{{"a1.wav", "a2.wav"}, {}};
    // Sets the config directly, without a pack or a load, so the library is still empty when the
    // names are first asked for.
    configs.setKeyboardConfig(config);
    // An empty library filters nothing.
    EXPECT_EQ(configs.soundFilesForKey("a", false), (std::vector<std::string>{"a1.wav", "a2.wav"}));

    // Only a2.wav exists on disk. Once the library holds it, a1.wav drops out of the answer
    // although the config still lists it.
    writeAudio(custom / "P" / "a2.wav", 48000, 2, 10);
    // Called directly on the loader, this fills the library before it returns, so no drain is
    // needed.
    loader.preloadSounds(Soundpack{Uuid::random(), "P", "B", "A", "keyboard", "Soundpacks/P/"});
    EXPECT_EQ(configs.soundFilesForKey("a", false), std::vector<std::string>{"a2.wav"});
}

// Playback requests read the config and the library on pool threads while the main thread
// switches packs; each read must see one whole snapshot.
TEST_F(SoundpackManagerTest, SelectionStress) {
    // The file names of the two packs do not overlap, so a name alone shows which pack it belongs
    // to.
    writePack(custom / "one",
              {.id = kDeep,
               .name = "One",
               .sounds = {{"a", {{"one.wav"}, {}}}, {"default", {{"d1.wav"}, {}}}}});
    writeAudio(custom / "one" / "one.wav", 48000, 2, 64);
    writeAudio(custom / "one" / "d1.wav", 48000, 2, 64);
    writePack(custom / "two",
              {.id = kBright,
               .name = "Two",
               .sounds = {{"a", {{"two.wav"}, {}}}, {"default", {{"d2.wav"}, {}}}}});
    writeAudio(custom / "two" / "two.wav", 48000, 2, 64);
    writeAudio(custom / "two" / "d2.wav", 48000, 2, 64);
    auto manager = makeManager();
    const std::vector<Soundpack> library = loadAllSoundpacks(locations);

    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // "a" has an entry of its own and "b" falls back to "default", so both ways of
                // finding a sound run during the switches.
                for (const char* key : {"a", "b"}) {
                    // An empty answer is accepted, since the readers may start before the first
                    // pack is loaded.
                    const auto files = configs.soundFilesForKey(key, false);
                    for (const std::string& file : files) {
                        // Taken only so that the library is read at the same time as it is being
                        // replaced. Its content is not checked.
                        const auto sounds = libraries.keyboard();
                        // Names from either pack are valid, as a switch can happen at any moment.
                        // A name that is damaged or unknown is what counts as an error.
                        if (file.empty() || (file != "one.wav" && file != "two.wav" &&
                                             file != "d1.wav" && file != "d2.wav")) {
                            ++mixed;
                        }
                        (void)sounds;
                    }
                }
            }
        });
    }
    for (int i = 0; i < 40; ++i) {
        // The list holds just the two custom packs, so i % 2 alternates between One and Two.
        manager->selectKeyboardSoundpack(library[static_cast<size_t>(i % 2)]);
        // Draining in every round lets each load land, so the readers meet 40 real replacements
        // and not a row of loads that were given up.
        dispatcher.drain();
    }
    stop = true;
    // The readers use locals of this test by reference, and destroying a thread that was not
    // joined ends the program, so all of them must finish first.
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace clatterly
