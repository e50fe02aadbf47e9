/*
 * Checks two stages of handling a pack's config.json: decoding its bytes into a SoundpackConfig,
 * and choosing the sound files for a key from that config. The decoding tests start from one valid
 * JSON document, change it and look at the decoded fields or the error. The selection tests skip
 * decoding and build a config with nothing but sounds. They follow the search order: the key's own
 * list, then the "default" entry, then one file chosen by the key's hash, which is why the hash
 * values are pinned as well.
 */
#include "soundpacks/SoundFilesForKey.h"
#include "soundpacks/SoundpackConfig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace clatterly {
namespace {

using nlohmann::json;

// Returns a fresh document per call, so an edit in one case cannot reach the next. It leaves out
// category and supportsKeyUp on purpose: their defaults are tested from here.
json validConfig() {
    return json::parse(R"({
        "id": "6f1c1b2e-3d4a-4b5c-8d9e-0f1a2b3c4d5e",
        "metadata": {"name": "Deep", "brand": "Clatterly", "author": "Us"},
        "license": {"type": "CC0-1.0", "url": "https://example.org"},
        "sounds": {"a": {"down": ["a1.wav", "a2.wav"], "up": []}}
    })");
}

TEST(SoundpackConfig, DecodesEveryFieldWithDefaults) {
    auto config = decodeSoundpackConfig(validConfig().dump());
    ASSERT_TRUE(config) << config.error().message;
    // The document has the id in lower case; toString() gives the upper-case form.
    EXPECT_EQ(config->id.toString(), "6F1C1B2E-3D4A-4B5C-8D9E-0F1A2B3C4D5E");
    EXPECT_EQ(config->metadata.name, "Deep");
    EXPECT_EQ(config->metadata.brand, "Clatterly");
    EXPECT_EQ(config->metadata.author, "Us");
    EXPECT_EQ(config->metadata.category, "keyboard");
    EXPECT_FALSE(config->metadata.supportsKeyUp);
    EXPECT_EQ(config->license.type, "CC0-1.0");
    EXPECT_EQ(config->license.url, "https://example.org");
    ASSERT_EQ(config->sounds.size(), 1u);
    EXPECT_EQ(config->sounds.at("a").down, (std::vector<std::string>{"a1.wav", "a2.wav"}));
    EXPECT_TRUE(config->sounds.at("a").up.empty());
}

// Each case edits a valid config and says whether the result still decodes.
struct EditCase {
    // Printed when a case fails, since the loop would otherwise not show which edit was
    // responsible.
    const char* what;
    std::function<void(json&)> edit;
    bool decodes;
};

// For the optional members category and supportsKeyUp, null counts as absent, but a value of the
// wrong type fails. Required members fail on null as well as on absence. One bad entry in sounds
// rejects the whole config instead of being skipped, while unknown members are ignored at every
// level tried here.
TEST(SoundpackConfig, RequiredOptionalAndTypeRules) {
    const std::vector<EditCase> cases = {
        {"category absent", [](json& c) { c["metadata"].erase("category"); }, true},
        {"category null", [](json& c) { c["metadata"]["category"] = nullptr; }, true},
        {"category mouse", [](json& c) { c["metadata"]["category"] = "mouse"; }, true},
        {"category number", [](json& c) { c["metadata"]["category"] = 3; }, false},
        {"supportsKeyUp true", [](json& c) { c["metadata"]["supportsKeyUp"] = true; }, true},
        {"supportsKeyUp null", [](json& c) { c["metadata"]["supportsKeyUp"] = nullptr; }, true},
        {"supportsKeyUp string", [](json& c) { c["metadata"]["supportsKeyUp"] = "yes"; }, false},
        {"license absent", [](json& c) { c.erase("license"); }, false},
        {"license url absent", [](json& c) { c["license"].erase("url"); }, false},
        {"license null", [](json& c) { c["license"] = nullptr; }, false},
        {"metadata name absent", [](json& c) { c["metadata"].erase("name"); }, false},
        {"metadata brand number", [](json& c) { c["metadata"]["brand"] = 1; }, false},
        {"metadata author null", [](json& c) { c["metadata"]["author"] = nullptr; }, false},
        {"metadata an array", [](json& c) { c["metadata"] = json::array(); }, false},
        {"id absent", [](json& c) { c.erase("id"); }, false},
        {"id not a uuid", [](json& c) { c["id"] = "not-a-uuid"; }, false},
        {"id without dashes", [](json& c) { c["id"] = "6f1c1b2e3d4a4b5c8d9e0f1a2b3c4d5e"; }, false},
        {"id a number", [](json& c) { c["id"] = 42; }, false},
        {"sounds absent", [](json& c) { c.erase("sounds"); }, false},
        {"sounds empty", [](json& c) { c["sounds"] = json::object(); }, true},
        {"sounds an array", [](json& c) { c["sounds"] = json::array(); }, false},
        {"entry without up", [](json& c) { c["sounds"]["a"].erase("up"); }, false},
        {"entry up null", [](json& c) { c["sounds"]["a"]["up"] = nullptr; }, false},
        {"entry a string", [](json& c) { c["sounds"]["b"] = "b.wav"; }, false},
        {"element not a string", [](json& c) { c["sounds"]["a"]["down"].push_back(7); }, false},
        {"unknown members",
         [](json& c) {
             c["extra"] = {1, 2};
             c["metadata"]["x"] = true;
             c["sounds"]["a"]["volume"] = 2;
         },
         true},
    };
    for (const EditCase& testCase : cases) {
        json config = validConfig();
        testCase.edit(config);
        auto result = decodeSoundpackConfig(config.dump());
        EXPECT_EQ(result.ok(), testCase.decodes) << testCase.what;
        if (!result.ok()) {
            EXPECT_FALSE(result.error().message.empty()) << testCase.what;
        }
    }
}

// The error spells out the path to the member, each part in quotes and joined by a slash, so that
// a pack author can find the place.
TEST(SoundpackConfig, ErrorsNameTheMember) {
    json config = validConfig();
    config["license"].erase("url");
    auto result = decodeSoundpackConfig(config.dump());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("\"license\"/\"url\""), std::string::npos)
        << result.error().message;
}

TEST(SoundpackConfig, MalformedBytesFailWithReadableError) {
    // Covers truncated JSON, well-formed JSON whose top level is not an object, and a string
    // holding the byte 0xff, which is never valid UTF-8. Each must come back as an error result
    // and not as an exception, which would fail the test.
    for (const std::string bytes : {"", "{", "[]", "null", "\"text\"", "{\"id\": \"\xff\"}"}) {
        auto result = decodeSoundpackConfig(bytes);
        ASSERT_FALSE(result) << bytes;
        EXPECT_FALSE(result.error().message.empty());
    }
}

TEST(SoundpackConfig, UuidCaseDoesNotMatter) {
    json lower = validConfig();
    json upper = validConfig();
    upper["id"] = "6F1C1B2E-3D4A-4B5C-8D9E-0F1A2B3C4D5E";
    // Compares the decoded ids, not their text, so both spellings must lead to the same value.
    EXPECT_EQ(decodeSoundpackConfig(lower.dump())->id, decodeSoundpackConfig(upper.dump())->id);
}

TEST(SoundpackConfig, RepeatedMemberKeepsTheLastOccurrence) {
    // Written as raw text because a json object keeps one value per name and could not hold the
    // repeats. They occur at three levels: the id, the name within metadata and the key "a" within
    // sounds, where the later entry replaces the earlier one and is not merged with it.
    const std::string text = R"({
        "id": "00000000-0000-0000-0000-000000000001",
        "id": "6f1c1b2e-3d4a-4b5c-8d9e-0f1a2b3c4d5e",
        "metadata": {"name": "First", "brand": "B", "author": "A", "name": "Last"},
        "license": {"type": "T", "url": "U"},
        "sounds": {"a": {"down": ["one.wav"], "up": []}, "a": {"down": ["two.wav"], "up": []}}
    })";
    auto config = decodeSoundpackConfig(text);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->id.toString(), "6F1C1B2E-3D4A-4B5C-8D9E-0F1A2B3C4D5E");
    EXPECT_EQ(config->metadata.name, "Last");
    EXPECT_EQ(config->sounds.at("a").down, std::vector<std::string>{"two.wav"});
}

// The other members keep their default values, which would not pass decoding; file selection is
// tested here on sounds alone.
SoundpackConfig configWithSounds(std::map<std::string, KeySound> sounds) {
    SoundpackConfig config;
    config.sounds = std::move(sounds);
    return config;
}

using Files = std::vector<std::string>;

// The fallback is decided separately for down (false) and up (true). "a" has its own down files
// but an empty up list, so its up sound comes from "default", while "b" has no entry and uses
// "default" for down.
TEST(SoundFilesForKey, OwnListThenDefault) {
    const SoundpackConfig config =
        configWithSounds({{"a", {{"a1.wav", "a2.wav"}, {}}}, {"default", {{"d.wav"}, {"du.wav"}}}});
    EXPECT_EQ(soundFilesForKey(config, "a", false), (Files{"a1.wav", "a2.wav"}));
    EXPECT_EQ(soundFilesForKey(config, "a", true), (Files{"du.wav"}));
    EXPECT_EQ(soundFilesForKey(config, "b", false), (Files{"d.wav"}));
    EXPECT_EQ(soundFilesForKey(config, "default", true), (Files{"du.wav"}));

    const std::set<std::string> onlyA2{"a2.wav"};
    // Availability is applied to the key's own list first: a1.wav drops out, a2.wav remains, and
    // "default" is not consulted because the list is not empty.
    const AvailableNames a2 = [&](const std::string& n) { return onlyA2.contains(n); };
    EXPECT_EQ(soundFilesForKey(config, "a", false, a2), (Files{"a2.wav"}));

    // With no file available, every fallback step runs dry, and the result is an empty list
    // instead of a name that cannot be played.
    const AvailableNames none = [](const std::string&) { return false; };
    for (const char* key : {"a", "b", "default"}) {
        EXPECT_TRUE(soundFilesForKey(config, key, false, none).empty()) << key;
        EXPECT_TRUE(soundFilesForKey(config, key, true, none).empty()) << key;
    }
}

// x.wav fills two of the three places, so a uniform pick from the list takes it twice as often as
// y.wav. Removing duplicates would lose that.
TEST(SoundFilesForKey, DuplicatesKeepTheirWeight) {
    const SoundpackConfig config = configWithSounds({{"a", {{"x.wav", "x.wav", "y.wav"}, {}}}});
    EXPECT_EQ(soundFilesForKey(config, "a", false), (Files{"x.wav", "x.wav", "y.wav"}));
}

// Without a "default" entry, "b" falls back to the down files of all keys, sorted and without
// repeats: w.wav, x.wav. Its hash is even, which matches index 0 of two, w.wav. The up lists are
// all empty, so up gives nothing and does not borrow a down file.
TEST(SoundFilesForKey, HashedFallbackPicksOneFixedFileFromTheSortedUnion) {
    const SoundpackConfig config =
        configWithSounds({{"a", {{"x.wav"}, {}}}, {"s", {{"w.wav", "x.wav"}, {}}}});
    EXPECT_EQ(stableKeyHash("b"), 0x2f63df4c8601f1a6ULL);
    EXPECT_EQ(soundFilesForKey(config, "b", false), (Files{"w.wav"}));
    EXPECT_EQ(soundFilesForKey(config, "b", false), (Files{"w.wav"}));
    EXPECT_TRUE(soundFilesForKey(config, "b", true).empty());

    // Over many keys the fallback reaches every file of the union.
    std::set<std::string> reached;
    // The choice varies with the key: "b" has an even hash and "c" an odd one, so the two land on
    // different files of the pair.
    for (const char* key : {"b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}) {
        const Files files = soundFilesForKey(config, key, false);
        ASSERT_EQ(files.size(), 1u);
        reached.insert(files[0]);
    }
    EXPECT_EQ(reached, (std::set<std::string>{"w.wav", "x.wav"}));
}

TEST(SoundFilesForKey, EmptySoundsGiveNothing) {
    // With no sounds the union is empty too, so the hash must not be reduced by its size: a
    // remainder by zero is undefined.
    const SoundpackConfig config;
    for (const char* key : {"a", "default", "space"}) {
        EXPECT_TRUE(soundFilesForKey(config, key, false).empty());
        EXPECT_TRUE(soundFilesForKey(config, key, true).empty());
    }
}

// The pinned values keep a key on the same fallback file between runs and builds, which std::hash
// does not promise. For "a" the modulo takes 0x7fffffffffffffff off once: 0xaf63dc4c8601ec8c
// becomes 0x2f63dc4c8601ec8d.
TEST(StableKeyHash, MatchesFnv1aModuloTwoToTheSixtyThreeMinusOne) {
    EXPECT_EQ(stableKeyHash(""), 0x4bf29ce484222326ULL);
    // FNV-1a 64 of "a" is 0xaf63dc4c8601ec8c, below 2^63 - 1 after the modulo.
    EXPECT_EQ(stableKeyHash("a"), 0xaf63dc4c8601ec8cULL % 0x7fffffffffffffffULL);
    // Bytes above 0x7f are taken unsigned.
    EXPECT_EQ(stableKeyHash("\xc3\xa9"),
              (((0xcbf29ce484222325ULL ^ 0xc3) * 0x100000001b3ULL ^ 0xa9) * 0x100000001b3ULL) %
                  0x7fffffffffffffffULL);
}

}  // namespace
}  // namespace clatterly
