/*
 * Checks which packs a scan of the custom and built-in folders returns, in what order, and what it
 * logs. The fixture tests lay out pack folders below a temporary home, call loadAllSoundpacks and
 * mostly compare the resulting paths, which show both origin and order. The query tests then work
 * on plain vectors of packs without touching the disk, and the last test turns path strings back
 * into folders.
 */
#include "soundpacks/SoundpackLibrary.h"

#include "base/Log.h"
#include "soundpacks/FileBytes.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace clatterly {
namespace {

namespace fs = std::filesystem;
using test::ConfigSpec;
using test::writePack;

const char* const kIdA = "AAAAAAAA-0000-4000-8000-000000000001";
const char* const kIdB = "BBBBBBBB-0000-4000-8000-000000000002";
const char* const kIdC = "CCCCCCCC-0000-4000-8000-000000000003";

// The members build on each other in declaration order: home, then locations, then the two
// folders. The folder members are only paths, so a test that writes nothing scans folders that do
// not exist.
class SoundpackLibraryTest : public ::testing::Test {
  protected:
    test::TempHome home;
    SoundpackLocations locations = test::locationsBelow(home.root());
    fs::path custom = locations.customFolder();
    fs::path builtIn = *locations.resourceDirectory / "Soundpacks";
};

std::vector<std::string> paths(const std::vector<Soundpack>& packs) {
    std::vector<std::string> result;
    for (const Soundpack& pack : packs) {
        result.push_back(pack.path);
    }
    return result;
}

TEST_F(SoundpackLibraryTest, NoFoldersGiveAnEmptyListAndCreateNothing) {
    // Capturing starts before the scan, so the final check proves that missing folders count as
    // normal and are not reported.
    LogCapture log;
    EXPECT_TRUE(loadAllSoundpacks(locations).empty());
    EXPECT_FALSE(fs::exists(custom));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SoundpackLibraryTest, CustomPacksComeFirstEachPartInFolderNameOrder) {
    // Both parts are written in reverse of the expected order, so creation order cannot pass for
    // sorting.
    writePack(builtIn / "Zed", {.id = kIdC, .name = "Built Z"});
    writePack(builtIn / "Alpha", {.id = kIdB, .name = "Built A", .category = "mouse"});
    writePack(custom / "m", {.id = kIdA, .name = "Custom m"});
    writePack(custom / "B", {.id = "DDDDDDDD-0000-4000-8000-000000000004", .name = "Custom B"});

    const std::vector<Soundpack> packs = loadAllSoundpacks(locations);
    EXPECT_EQ(paths(packs), (std::vector<std::string>{"Soundpacks/B/", "Soundpacks/m/",
                                                      "Resources/Soundpacks/Alpha/",
                                                      "Resources/Soundpacks/Zed/"}));
    // Index 2 is the first built-in pack, after the two custom ones. Its brand and author come
    // from the fixture's defaults, as the specification above does not set them.
    EXPECT_EQ(packs[2].name, "Built A");
    EXPECT_EQ(packs[2].category, "mouse");
    EXPECT_EQ(packs[2].brand, "Brand");
    EXPECT_EQ(packs[2].author, "Author");
    EXPECT_EQ(packs[2].id.toString(), kIdB);
}

TEST_F(SoundpackLibraryTest, BadEntriesAreSkippedSilently) {
    test::writeFile(custom / "notes.txt", "hello");
    fs::create_directories(custom / "empty");
    test::writeFile(custom / "broken" / "config.json", "{ not json");
    writePack(custom / "nolicense", {.id = kIdB});
    {
        std::string text = test::readFile(custom / "nolicense" / "config.json");
        // The 9 is the length of the key with both quotes. The text stays valid JSON, so the pack
        // is skipped for its missing key and not for a syntax error.
        text.replace(text.find("\"license\""), 9, "\"licence\"");
        test::writeFile(custom / "nolicense" / "config.json", text);
    }
    writePack(custom / "good", {.id = kIdA});

    LogCapture log;
    EXPECT_EQ(paths(loadAllSoundpacks(locations)), std::vector<std::string>{"Soundpacks/good/"});
    EXPECT_TRUE(log.lines().empty());
}

// A config.json is read whole and parsed: one of 50 MB would cost a second and a gigabyte at
// every scan. Larger than the limit, it is refused before it is read: silently by the scan,
// with its reason when the pack is loaded.
TEST_F(SoundpackLibraryTest, AConfigLargerThanTheLimitIsRefusedUnread) {
    // Spaces after the closing brace are legal JSON, so a padded file still parses and size is the
    // only thing that changes.
    const auto padTo = [](const fs::path& file, size_t size) {
        std::string text = test::readFile(file);
        text.resize(size, ' ');
        test::writeFile(file, text);
    };
    writePack(custom / "fits", {.id = kIdA, .name = "Fits"});
    // The limit itself is allowed: a file of exactly 1048576 bytes is listed, and one byte more is
    // refused.
    padTo(custom / "fits" / "config.json", maxSoundpackConfigBytes);
    writePack(custom / "huge", {.id = kIdB, .name = "Huge"});
    padTo(custom / "huge" / "config.json", maxSoundpackConfigBytes + 1);

    LogCapture log;
    EXPECT_EQ(paths(loadAllSoundpacks(locations)), std::vector<std::string>{"Soundpacks/fits/"});
    EXPECT_TRUE(log.lines().empty());

    SoundLibraries libraries;
    // The same two files now go through the config manager, which reports the refusal that the
    // scan passed over without a line in the log.
    const SoundpackConfigManager configs(libraries, locations);
    EXPECT_TRUE(configs.loadConfig("Soundpacks/fits/", "Fits"));
    EXPECT_FALSE(configs.loadConfig("Soundpacks/huge/", "Huge"));
    EXPECT_TRUE(log.contains("Failed to decode SoundpackConfig for 'Huge': '" +
                             (custom / "huge" / "config.json").string() +
                             "' is too large (1048577 bytes; at most 1048576 are read)"));
}

TEST_F(SoundpackLibraryTest, CustomPackHidesBuiltInPackWithSameId) {
    writePack(builtIn / "Shipped", {.id = kIdA, .name = "Shipped"});
    writePack(builtIn / "Other", {.id = kIdB, .name = "Other"});
    // Shares its id with "Shipped", which therefore drops out, while "Other" has an id of its own
    // and stays.
    writePack(custom / "mine", {.id = kIdA, .name = "Mine"});
    EXPECT_EQ(paths(loadAllSoundpacks(locations)),
              (std::vector<std::string>{"Soundpacks/mine/", "Resources/Soundpacks/Other/"}));
}

TEST_F(SoundpackLibraryTest, DuplicateCustomIdsAreBothListed) {
    writePack(custom / "one", {.id = kIdA, .name = "One"});
    writePack(custom / "two", {.id = kIdA, .name = "Two"});
    const std::vector<Soundpack> packs = loadAllSoundpacks(locations);
    // Hiding works between custom and built-in packs, not among custom ones. The size is asserted
    // because the lookup below dereferences its result.
    ASSERT_EQ(packs.size(), 2u);
    // With a shared id the first match wins, and "one" sorts before "two".
    EXPECT_EQ(soundpackWithId(*Uuid::parse(kIdA), packs)->name, "One");
    EXPECT_FALSE(soundpackWithId(*Uuid::parse(kIdC), packs));
}

TEST_F(SoundpackLibraryTest, UnlistableCustomFolderIsLoggedAndBuiltInsStillLoad) {
    writePack(builtIn / "Shipped", {.id = kIdB});
    // A file where the folder should be cannot be listed, even by root.
    test::writeFile(custom, "not a folder");
    LogCapture log;
    const std::vector<Soundpack> packs = loadAllSoundpacks(locations);
    EXPECT_EQ(paths(packs), std::vector<std::string>{"Resources/Soundpacks/Shipped/"});
    ASSERT_EQ(log.texts(LogLevel::Error).size(), 1u);
    // A result of 0 from rfind with start position 0 means that the text begins with this prefix.
    // The reason after it is left open.
    EXPECT_EQ(log.texts(LogLevel::Error)[0].rfind("Failed to load soundpacks: ", 0), 0u);
}

TEST(SoundpackQueries, CategoriesAndBrands) {
    // Every pack gets a random id and the same path, so only category and brand can affect the
    // queries.
    auto pack = [](const char* category, const char* brand) {
        return Soundpack{Uuid::random(), "n", brand, "a", category, "Soundpacks/x/"};
    };
    const std::vector<Soundpack> list = {pack("keyboard", "Zeta"), pack("Mouse", "Beta"),
                                         pack("keyboard", "Alpha"), pack("keyboard", "Zeta"),
                                         pack("mouse", "Gamma")};
    EXPECT_EQ(soundpacksInCategory("keyboard", list).size(), 3u);
    // Categories are compared with case: "Mouse" with brand Beta does not count as "mouse", which
    // leaves only Gamma.
    ASSERT_EQ(soundpacksInCategory("mouse", list).size(), 1u);
    EXPECT_EQ(soundpacksInCategory("mouse", list)[0].brand, "Gamma");
    // The two Zeta packs give one entry, and the result is sorted although Zeta comes first in the
    // list.
    EXPECT_EQ(brandsInCategory("keyboard", list), (std::vector<std::string>{"Alpha", "Zeta"}));
    EXPECT_TRUE(brandsInCategory("trackpad", list).empty());
}

TEST(SoundpackFolderURL, ResolvesCustomAndBuiltInPaths) {
    const SoundpackLocations locations{"/data/Clatterly", fs::path("/res"), "/tmp"};
    // The result carries no trailing slash. Path comparison would treat one as an extra empty
    // element and find the two unequal.
    EXPECT_EQ(soundpackFolderURL("Soundpacks/X/", locations),
              fs::path("/data/Clatterly/Soundpacks/X"));
    // The leading "Resources" stands for the resource directory and is not repeated below it: the
    // result is /res/Soundpacks/Foo, not /res/Resources/Soundpacks/Foo.
    EXPECT_EQ(soundpackFolderURL("Resources/Soundpacks/Foo/", locations),
              fs::path("/res/Soundpacks/Foo"));
    // A leading slash also leads to the resource directory, while the same text without it would
    // name a custom pack.
    EXPECT_EQ(soundpackFolderURL("/Soundpacks/Foo/", locations), fs::path("/res/Soundpacks/Foo"));

    const SoundpackLocations withoutResources{"/data/Clatterly", std::nullopt, "/tmp"};
    // Without a resource directory a built-in path has no answer, but custom paths still resolve.
    EXPECT_FALSE(soundpackFolderURL("Resources/Soundpacks/Foo/", withoutResources));
    EXPECT_TRUE(soundpackFolderURL("Soundpacks/Foo/", withoutResources));
}

}  // namespace
}  // namespace clatterly
