/*
 * Drives the Mechvibes converter and importer end to end: fixtures write a pack below a temporary
 * home, the code under test turns it into a Clatterly soundpack, and the result is read back from
 * disk and decoded to samples. Two routes are covered: convert() writes into a plain output
 * folder, while importMechvibesPack installs below the custom folder under an id derived from the
 * pack. Refused packs are judged by their exact message, or by its beginning where the rest
 * varies. After each fixture test the temporary folder must be empty, whichever way the test
 * ended.
 */
#include "soundpacks/MechvibesConverter.h"

#include "base/Log.h"
#include "platform/linux/InputKeyTranslator.h"
#include "soundpacks/FileBytes.h"
#include "soundpacks/SoundLibraryLoader.h"
#include "soundpacks/SoundpackConfig.h"
#include "support/MechvibesFixtures.h"
#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace clatterly {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Lists the direct children only, sorted because directory order is unspecified and ElementsAre
// compares by position. A folder that can't be opened yields an empty list, so a missing folder
// and an empty one look the same to the callers.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Holds a fresh home for each test, so nothing a test converts or installs can be seen by the next
// one.
class MechvibesConverterTest : public ::testing::Test {
  protected:
    // Runs after the test body but before the members are destroyed, so the home still exists
    // here. It applies to refused packs as much as to converted ones: an error path that forgets
    // its working files fails here.
    void TearDown() override { EXPECT_TRUE(entries(locations.temporaryDirectory).empty()); }

    // Reads the written config.json back through the decoder the app's own packs use, so a
    // converted pack has to be a valid Clatterly one. Failures are recorded without stopping the
    // test, and an empty config is returned so that callers need no check of their own.
    SoundpackConfig convertedConfig(const fs::path& folder) {
        auto bytes = readSoundpackConfigBytes(folder / "config.json");
        EXPECT_TRUE(bytes.ok());
        auto config = decodeSoundpackConfig(bytes.ok() ? *bytes : "");
        EXPECT_TRUE(config.ok()) << (config.ok() ? "" : config.error().message);
        return config.ok() ? *config : SoundpackConfig{};
    }

    // The samples of the one file a converted pack plays for a key going down.
    std::vector<float> keySound(const fs::path& folder, const std::string& keyName) {
        // Reads the config again on each call instead of taking it as a parameter, so the helper
        // works for the output folder and for an installed pack alike.
        const auto config = convertedConfig(folder);
        const auto it = config.sounds.find(keyName);
        if (it == config.sounds.end() || it->second.down.size() != 1) {
            ADD_FAILURE() << "no single sound for " << keyName;
            return {};
        }
        // Decoded sound is interleaved stereo, so the left sample of frame n is at index 2 * n. At
        // 44100 Hz a slice of 100 ms is 4410 frames, or 8820 samples.
        const auto sound = decodeSound(folder / it->second.down[0], 44100);
        return sound ? *sound->data : std::vector<float>{};
    }

    // Converts without installing: the pack lands in output, and the custom folder is not passed
    // in at all.
    Result<MechvibesConversion> convert(const fs::path& source) {
        return convertMechvibesPack(source, output, inputKeyTranslator(),
                                    locations.temporaryDirectory);
    }

    // Must stay the first member: locations and output are initialised from its root, and members
    // are initialised in the order they are declared.
    test::TempHome home;
    SoundpackLocations locations = test::locationsBelow(home.root());
    fs::path output = home.root() / "converted";
};

TEST_F(MechvibesConverterTest, LibuiohookCodesReachTheEngineKeyNames) {
    const auto translate = inputKeyTranslator();
    // Keys of the extended block reuse the low byte of another key below a prefix byte. 29 is
    // ctrlLeft and 3613 = 0x0E00 + 29 is ctrlRight; 71 is numpad7 and 3655 = 0x0E00 + 71 is home.
    // The arrows have the prefix 0xE0 instead: 57416 = 0xE000 + 72. A lookup that dropped the
    // prefix would confuse these pairs.
    const std::pair<int64_t, const char*> named[] = {
        {30, "a"},
        {1, "esc"},
        {14, "backspace"},
        {28, "enter"},
        {42, "shiftLeft"},
        {54, "shiftRight"},
        {29, "ctrlLeft"},
        {56, "altLeft"},
        {58, "capsLock"},
        {57, "space"},
        {59, "f1"},
        {88, "f12"},
        {69, "numLock"},
        {71, "numpad7"},
        {83, "numpadDecimal"},
        {3613, "ctrlRight"},
        {3640, "altRight"},
        {3675, "metaLeft"},
        {3676, "metaRight"},
        {3655, "home"},
        {3663, "end"},
        {3657, "pageUp"},
        {3665, "pageDown"},
        {3667, "delete"},
        {3612, "numpadEnter"},
        {3637, "numpadDivide"},
        {57416, "arrowUp"},
        {57419, "arrowLeft"},
        {57421, "arrowRight"},
        {57424, "arrowDown"},
    };
    for (const auto& [code, name] : named) {
        EXPECT_EQ(keyNameForMechvibesCode(code, translate), std::optional<std::string>(name))
            << code;
    }
    // Insert and Print Screen have no name of their own; the rest are no keys at all.
    for (const int64_t code : {3666, 3639, 0, 84, 89, 9999, 0xE000, 65535}) {
        // 84 and 89 lie one past numpadDecimal (83) and f12 (88), and 0xE000 is the prefix of the
        // arrows with nothing below it. Such codes must give no name instead of that of a
        // neighbour.
        EXPECT_EQ(keyNameForMechvibesCode(code, translate), std::nullopt) << code;
    }
}

TEST_F(MechvibesConverterTest, SinglePackIsCutIntoOneSliceFilePerKey) {
    LogCapture log;
    const auto conversion = convert(test::writeSinglePack(home.root() / "single"));
    ASSERT_TRUE(conversion.ok()) << conversion.error().message;
    // The expected id comes from the same function the converter is meant to use, so this proves
    // which id and name go into it, not the resulting value.
    EXPECT_EQ(conversion->id, mechvibesPackUuid("sound-pack-1700000000000", "Single Pack"));
    // 3666 is a real key without a name here and 9999 is none at all; both are left out and
    // reported, and the pack still converts.
    EXPECT_THAT(conversion->skippedCodes, ElementsAre(3666, 9999));
    EXPECT_TRUE(log.contains("Mechvibes key code 9999 has no key here; skipped"));

    const auto config = convertedConfig(output);
    EXPECT_EQ(config.id, conversion->id);
    EXPECT_EQ(config.metadata.name, "Single Pack");
    EXPECT_EQ(config.metadata.brand, "Mechvibes");
    EXPECT_EQ(config.metadata.author, "Tester");
    EXPECT_EQ(config.metadata.category, "keyboard");
    // Follows from the sounds: the loop below finds no key with a sound for going up.
    EXPECT_FALSE(config.metadata.supportsKeyUp);
    std::vector<std::string> keys;
    for (const auto& [name, sound] : config.sounds) {
        keys.push_back(name);
        EXPECT_TRUE(sound.up.empty()) << name;
    }
    // "default" is no key of the keyboard but an entry the converter adds, and it has to name the
    // same file as "a".
    EXPECT_THAT(keys, UnorderedElementsAre("a", "s", "space", "metaLeft", "arrowUp", "default"));
    // Up shares the slice of S: one file for both.
    EXPECT_EQ(config.sounds.at("arrowUp").down, config.sounds.at("s").down);
    EXPECT_EQ(config.sounds.at("default").down, config.sounds.at("a").down);
    // Six names need only four files, as arrowUp shares with s and default with a. That leaves the
    // slices of a, s, space and metaLeft.
    EXPECT_EQ(entries(output).size(), 1u + 4u);  // config.json and four slices

    // Each slice is exactly 100 ms of its own segment, faded in and out at the cuts.
    const std::pair<const char*, double> levels[] = {
        {"a", test::kSingleLevels[0]},
        {"s", test::kSingleLevels[1]},
        {"space", test::kSingleLevels[2]},
        {"metaLeft", test::kSingleLevels[3]},
    };
    for (const auto& [key, level] : levels) {
        const auto samples = keySound(output, key);
        // Fatal, because the fixed indexes below would read past the end of a shorter slice.
        ASSERT_EQ(samples.size(), 2u * 4410) << key;
        // Frame 2205 is the middle of the 4410, far from both fades, so it shows the untouched
        // level of the segment. A slice cut from the wrong place would show another key's level.
        EXPECT_NEAR(samples[2 * 2205], level, 1e-3) << key;
        EXPECT_NEAR(samples[2 * 88], level, 1e-3) << key;  // the fade is over after 2 ms
        EXPECT_NEAR(samples[0], 0.0, 1e-3) << key;
        // The fade is a straight line over 88 frames, which is 2 ms at 44100 Hz. Frame 0 is silent
        // and frame 44 has 44 / 88, half of the level.
        EXPECT_NEAR(samples[2 * 44], level / 2, 1e-2) << key;
        // The fade-out mirrors the start: frame 4409 is one frame before the end, so 1 / 88 of the
        // level is left.
        EXPECT_NEAR(samples[2 * 4409], level / 88, 1e-2) << key;
    }
}

TEST_F(MechvibesConverterTest, MultiPackSkipsNullDefinesAndReportsMissingFiles) {
    const auto conversion = convert(test::writeMultiPack(home.root() / "multi"));
    ASSERT_TRUE(conversion.ok()) << conversion.error().message;
    // One missing file costs its own key only. It is reported as a problem and the other keys
    // convert.
    EXPECT_THAT(conversion->problems, ElementsAre("missing file 'missing.wav'"));
    // A code defined as null is neither skipped nor a problem: it leaves no trace in either list.
    EXPECT_TRUE(conversion->skippedCodes.empty());

    const auto config = convertedConfig(output);
    std::vector<std::string> keys;
    for (const auto& [name, sound] : config.sounds) {
        keys.push_back(name);
    }
    EXPECT_THAT(keys, UnorderedElementsAre("a", "space", "z", "default"));
    EXPECT_EQ(config.metadata.author, "Unknown");
    // Index 100 is the left sample of frame 50, which lies inside the 88 frames a slice fades
    // over. A fade would leave 50 / 88 of 0.2, about 0.11, so the full level shows that whole
    // files are not faded in.
    EXPECT_NEAR(keySound(output, "a")[100], 0.2, 1e-3);
    EXPECT_NEAR(keySound(output, "space")[100], 0.4, 1e-3);
    EXPECT_NEAR(keySound(output, "z")[100], 0.6, 1e-3);
}

TEST_F(MechvibesConverterTest, ZippedPackInAFolderInstallsUnderItsStableIdAndReplacesItself) {
    const fs::path packFolder = test::writeSinglePack(home.root() / "src" / "My Pack");
    // The pack sits one folder deep in the archive, so the importer has to look for config.json
    // below the top level.
    const std::vector<test::ZipEntry> zip = {
        {"My Pack/", "", test::ZipEntry::Kind::Folder},
        {"My Pack/config.json", test::readFile(packFolder / "config.json")},
        {"My Pack/sound.wav", test::readFile(packFolder / "sound.wav")},
    };
    const fs::path archive = home.root() / "pack.zip";
    test::writeZip(archive, zip);
    EXPECT_TRUE(isMechvibesSource(archive));
    EXPECT_TRUE(isMechvibesSource(packFolder));
    // The folder around the pack counts as a source too, just as the archive with its inner folder
    // does.
    EXPECT_TRUE(isMechvibesSource(home.root() / "src"));
    EXPECT_FALSE(isMechvibesSource(test::writePack(
        home.root() / "clatterly", {.id = "AAAAAAAA-0000-4000-8000-000000000001"})));
    // A path that doesn't exist is answered with false, not with an error.
    EXPECT_FALSE(isMechvibesSource(home.root() / "nowhere"));

    const Uuid id = mechvibesPackUuid("sound-pack-1700000000000", "Single Pack");
    // The second round imports the same archive over the installed pack. The id depends on the
    // pack's own id and name alone, so the one folder is replaced and no second one appears beside
    // it.
    for (int round = 0; round < 2; ++round) {
        const auto installed = importMechvibesPack(archive, locations, inputKeyTranslator());
        ASSERT_TRUE(installed.ok()) << installed.error().message;
        EXPECT_EQ(installed->id, id);
        EXPECT_EQ(installed->brand, "Mechvibes");
        EXPECT_EQ(installed->path, "Soundpacks/" + id.toString() + "/");
        EXPECT_THAT(entries(locations.customFolder()), ElementsAre(id.toString()));
        // config.json and four slices, in both rounds: files left over from the first install
        // would raise the count in the second.
        EXPECT_EQ(entries(locations.customFolder() / id.toString()).size(), 5u);
    }
    // Another name is another pack.
    test::writeSinglePack(home.root() / "renamed", "Renamed Pack");
    // Only the name differs from the pack installed above, yet it gets a folder of its own,
    // because the name is part of what the id is made from.
    ASSERT_TRUE(importMechvibesPack(home.root() / "renamed", locations, inputKeyTranslator()).ok());
    EXPECT_EQ(entries(locations.customFolder()).size(), 2u);
}

TEST_F(MechvibesConverterTest, MalformedPackIsRefusedWithOneLineAndNothingInstalled) {
    // A config and the whole message it must produce, compared for equality, so rewording an error
    // in the converter means changing it here.
    struct Case {
        const char* config;
        const char* message;
    };
    const Case cases[] = {
        {"{not json", "config.json is not valid JSON"},
        {R"({"id": "x", "name": "N", "key_define_type": "dual", "defines": {}})",
         "\"key_define_type\" must be \"single\" or \"multi\", found \"dual\""},
        {R"({"id": "x", "key_define_type": "multi", "defines": {}})", "\"name\" is missing"},
        {R"({"id": "x", "name": "N", "key_define_type": "single", "sound": "gone.ogg",
             "defines": {"30": [0, 10]}})",
         "the sound file 'gone.ogg' is missing"},
        {R"({"id": "x", "name": "N", "key_define_type": "single", "sound": "s.wav",
             "defines": {"A": [0, 10]}})",
         "key \"A\" in \"defines\" is not a key code"},
        {R"({"id": "x", "name": "N", "key_define_type": "single", "sound": "s.wav",
             "defines": {"30": [-5, 10]}})",
         "key 30 in \"defines\" has a negative or invalid slice"},
        {R"({"id": "x", "name": "N", "key_define_type": "multi",
             "defines": {"30": "../s.wav"}})",
         "file name '../s.wav' points outside the pack"},
        {R"({"id": "x", "name": "N", "key_define_type": "single", "sound": "s.wav",
             "defines": {"9999": [0, 10], "3666": [0, 10]}})",
         "no key of the pack has a sound that can be played"},
        {R"({"id": "x", "name": "N", "key_define_type": "multi", "defines": {"30": "gone.wav"}})",
         "no key of the pack has a sound that can be played (missing file 'gone.wav')"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each pack gets a parent folder of its own, so that the copy of s.wav written beside the
        // pack is not shared between cases.
        const fs::path folder = home.root() / ("bad" + std::to_string(++n)) / "pack";
        test::writeAudio(folder / "s.wav", 44100, 1, 4410);
        // Makes "../s.wav" name a file that really exists. The refusal must therefore come from
        // the path leaving the pack, not from a failed lookup.
        test::writeAudio(folder.parent_path() / "s.wav", 44100, 1, 4410);
        test::writeMechvibesConfig(folder, c.config);
        const auto result = importMechvibesPack(folder, locations, inputKeyTranslator());
        ASSERT_FALSE(result.ok()) << c.config;
        EXPECT_EQ(result.error().code, soundpackErrorMechvibes);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().message.find('\n'), std::string::npos);
    }
    // Checked after all cases, so a single pack that got as far as the custom folder is enough to
    // fail.
    EXPECT_TRUE(entries(locations.customFolder()).empty());
}

TEST_F(MechvibesConverterTest, ClatterlyPackIsNotTakenForAMechvibesOne) {
    // Goes through convert(), so the converter itself has to tell the two formats apart, without a
    // prior call of isMechvibesSource.
    const auto result = convert(
        test::writePack(home.root() / "clatterly", {.id = "AAAAAAAA-0000-4000-8000-000000000001"}));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "this is a Clatterly soundpack, not a Mechvibes one: open it as a .clatterly "
              "archive or folder");
}

TEST_F(MechvibesConverterTest, SoundFileBehindASymbolicLinkIsRefused) {
    const fs::path folder = test::writeSinglePack(home.root() / "linked");
    // The sound is moved, not altered, so the link leads to a perfectly good file and the link
    // itself is the only ground for refusal.
    fs::rename(folder / "sound.wav", home.root() / "elsewhere.wav");
    fs::create_symlink(home.root() / "elsewhere.wav", folder / "sound.wav");
    const auto result = convert(folder);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "file 'sound.wav' is a symbolic link");
}

TEST_F(MechvibesConverterTest, OversizedPackIsRefused) {
    // The zip limits hold for a pack read from a folder as well. The entry limit of 100 is far
    // above what the pack holds, so the 1000 bytes decide.
    const auto result = convertMechvibesPack(test::writeSinglePack(home.root() / "big"), output,
                                             inputKeyTranslator(), locations.temporaryDirectory,
                                             ZipLimits{.maxTotalBytes = 1000, .maxEntries = 100});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "the pack's sound files are larger than the import allows");
}

// Packs made to crash the converter, flood memory or fill the disk: each is refused with one
// line, or converted within bounds, and leaves nothing behind in the temporary folder.
TEST_F(MechvibesConverterTest, HostilePacksAreRefusedOrConvertedWithinBounds) {
    // The plain spelling asks for the slice at 300 ms. The padded ones, "030" to a thousand zeros
    // before 30, start at zeros % 300, so between 0 and 299 and never at 300.
    std::string spelledManyWays = R"({"30": [300, 100])";
    for (int zeros = 1; zeros <= 1000; ++zeros) {
        spelledManyWays += ", \"" + std::string(size_t(zeros), '0') + "30\": [" +
                           std::to_string(zeros % 300) + ", 100]";
    }
    spelledManyWays += "}";
    // Twenty codes with starts of 1 to 20 ms, all different so that no two can share a file. Each
    // length of 400 runs past the end of the 400 ms file and is cut there, giving 399 down to 380
    // ms, about 7.8 seconds in all.
    std::string wholeFileSlices = "{";
    for (int code = 1; code <= 20; ++code) {
        wholeFileSlices += (code > 1 ? ", \"" : "\"") + std::to_string(code) + "\": [" +
                           std::to_string(code) + ", 400]";
    }
    wholeFileSlices += "}";

    struct Case {
        const char* name;
        std::string defines;
        std::string sound = "sound.wav";
        std::string error;                  // the message starts so; empty: it converts
        std::vector<std::string> problems;  // of a conversion
        ZipLimits limits = {};
    };
    // A start has to lie before the end of the 400 ms file: 300 is accepted, 400 is already past
    // it. A length may overshoot and is cut without a problem being reported. If at least one key
    // is playable, bad slices become problems of a conversion; if none is, the first reason goes
    // into the error.
    const Case cases[] = {
        {"start beyond any integer", R"({"30": [1e300, 1000]})", "sound.wav",
         "no key of the pack has a sound that can be played (key 30: the slice [1e+300, 1000] "
         "starts past the end of 'sound.wav' (400 ms))"},
        {"start past the file", R"({"30": [400, 10]})", "sound.wav",
         "no key of the pack has a sound that can be played (key 30: the slice [400, 10] starts "
         "past the end of 'sound.wav' (400 ms))"},
        {"empty slice", R"({"30": [10, 0]})", "sound.wav",
         "no key of the pack has a sound that can be played (key 30: the slice [10, 0] is "
         "empty)"},
        {"one bad slice among good ones",
         R"({"30": [1e300, 10], "31": [0, 100]})",
         "sound.wav",
         "",
         {"key 30: the slice [1e+300, 10] starts past the end of 'sound.wav' (400 ms)"}},
        {"length beyond any integer ends at the file's end", R"({"30": [100, 1e300]})"},
        {"a file claiming 2^31 - 1 frames", R"({"30": [0, 100]})", "huge.flac",
         "the sound file 'huge.flac' cannot be decoded: decoding would take "},
        {"one code spelled 1001 ways", spelledManyWays},
        {"more output than the import may unpack",
         wholeFileSlices,
         "sound.wav",
         "the converted pack would be larger than the import allows",
         {},
         ZipLimits{.maxTotalBytes = 500'000}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = home.root() / ("hostile" + std::to_string(++n));
        test::writeSinglePackWithDefines(folder, c.defines, c.sound);
        test::writeFlacClaiming(folder / "huge.flac", (uint64_t{1} << 31) - 1);
        // Import returns the installed pack, so the problems found on the way come back through
        // this extra argument.
        MechvibesConversion conversion;
        const auto result =
            importMechvibesPack(folder, locations, inputKeyTranslator(), &conversion, c.limits);
        if (!c.error.empty()) {
            ASSERT_FALSE(result.ok());
            // Compares the beginning only, since the message about huge.flac goes on with figures
            // that are not fixed here. The text streamed on failure shows the whole of it.
            EXPECT_EQ(result.error().message.substr(0, c.error.size()), c.error)
                << result.error().message;
            EXPECT_EQ(result.error().message.find('\n'), std::string::npos);
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error().message;
        // Also compared when the expected list is empty: the 1000 padded spellings of one code
        // must not turn into 1000 lines of problems.
        EXPECT_EQ(conversion.problems, c.problems);
    }
    const Uuid id = mechvibesPackUuid("hostile", "Hostile");
    // All packs here have the same id and name, so the three that convert replace each other in
    // one folder. The last case is refused and must leave the pack installed before it in place.
    EXPECT_THAT(entries(locations.customFolder()), ElementsAre(id.toString()));

    // The last pack that converted: one slice for the one code, the one written plainly.
    const fs::path installed = locations.customFolder() / id.toString();
    // config.json and a single slice, which "a" and "default" share.
    EXPECT_EQ(entries(installed).size(), 2u);
    // Frame 2205 is 50 ms into the slice, so 350 ms into the file when the slice starts at 300,
    // and that is where the fourth level plays.
    EXPECT_NEAR(keySound(installed, "a")[2 * 2205], test::kSingleLevels[3], 1e-3);
}

}  // namespace
}  // namespace clatterly
