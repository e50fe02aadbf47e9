/*
 * Tests the way from a key code to a voice: SoundEngine turns the code into a key name, asks a
 * lookup function for candidate files and has the SoundManager play one of them. The fixture
 * supplies its own lookup, which records each question and answers from a fixed table. The files
 * hold constant samples of different levels, so the first sample of the newest voice tells which
 * one was chosen. Nothing is rendered here, so voices pile up in the manager and can be inspected.
 */
#include "engine/SoundEngine.h"

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <set>

namespace clatterly::test {
namespace {

class KeySounds : public EngineFixture {
  protected:
    // The manager has to exist before the engine, which is handed a reference to it.
    void SetUp() override {
        start();
        setKeyboardLibrary({{"a1.wav", constantSound(100, 0.1f)},
                            {"a2.wav", constantSound(100, 0.2f)},
                            {"d.wav", constantSound(100, 0.3f)},
                            {"up.wav", constantSound(100, 0.4f)}});
        engine = std::make_unique<SoundEngine>(
            appState, settings, *manager, [this](const std::string& keyName, bool isUp) {
                lookups.emplace_back(keyName, isUp);
                // Releases get the same file whatever the key is called, so this check comes
                // before those on the name.
                if (isUp) {
                    return std::vector<std::string>{"up.wav"};
                }
                if (keyName == "a") {
                    return std::vector<std::string>{"a1.wav", "a2.wav"};
                }
                if (keyName == "default") {
                    return std::vector<std::string>{"d.wav"};
                }
                return std::vector<std::string>{};
            });
        // Drops the lines logged during startup, so that a test can expect an empty log.
        logs.clear();
    }

    // Needs at least one active voice: back() on an empty list is undefined.
    float lastVoiceSample() const { return manager->activeSounds().back().pcmData->front(); }

    std::vector<std::pair<std::string, bool>> lookups;
    std::unique_ptr<SoundEngine> engine;
};

TEST_F(KeySounds, KeyCodeBecomesANameAndOneCandidatePlays) {
    std::set<float> played;
    // One of two candidates is drawn at random for each press. A hundred presses make it
    // practically certain that both turn up.
    for (int i = 0; i < 100; ++i) {
        engine->playKeySound(0, /*isKeyDown=*/true, std::nullopt);
        played.insert(lastVoiceSample());
    }
    EXPECT_EQ(played, (std::set<float>{0.1f, 0.2f}));
    EXPECT_EQ(lookups.front(), std::make_pair(std::string("a"), false));

    engine->playKeySound(0, /*isKeyDown=*/false, std::nullopt);
    EXPECT_EQ(lookups.back(), std::make_pair(std::string("a"), true));
    EXPECT_EQ(lastVoiceSample(), 0.4f);
}

TEST_F(KeySounds, CodeWithoutANameAsksForTheDefaultSounds) {
    engine->playKeySound(105, true, std::nullopt);  // F13
    EXPECT_EQ(lookups.back().first, "default");
    EXPECT_EQ(lastVoiceSample(), 0.3f);
}

TEST_F(KeySounds, DisabledAppOrKeyWithoutSoundsPlaysAndLogsNothing) {
    appState.setEnabled(false);
    engine->playKeySound(0, true, std::nullopt);
    // The enabled flag is checked before the lookup, so a disabled app does not even ask for
    // candidates.
    EXPECT_TRUE(lookups.empty());

    appState.setEnabled(true);
    engine->playKeySound(11, true, std::nullopt);  // "b" has no list here
    EXPECT_EQ(lookups.back().first, "b");
    EXPECT_TRUE(manager->activeSounds().empty());
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(KeySounds, PitchVariationSettingIsReadForEveryKey) {
    engine->playKeySound(0, true, std::nullopt);
    EXPECT_EQ(manager->activeSounds().back().pitchOffset, 0.0f);

    // Changed after the engine was built, to show that the setting is not cached.
    store.setDouble("pitchVariation", 10.0);
    bool detuned = false;
    for (int i = 0; i < 10; ++i) {
        engine->playKeySound(0, true, std::nullopt);
        const float offset = manager->activeSounds().back().pitchOffset;
        EXPECT_LE(std::abs(offset), 10.0f);
        // A single random offset may be 0, so one detuned voice in ten is enough.
        detuned = detuned || offset != 0;
    }
    EXPECT_TRUE(detuned);
}

TEST_F(KeySounds, EventsThatArriveLongAfterTheyHappenedAreDropped) {
    // After a stall every key typed meanwhile reaches the engine at once; played, they
    // would be one clipped burst. Mouse clicks take the same road.
    setMouseLibrary(MouseButtonEvent::leftDown, {constantSound(100, 0.5f)});
    // Leaves room before the present for events up to 4000 ms old.
    dispatcher.advance(60);
    const double nowMs = dispatcher.now() * 1000;
    struct Case {
        double ageMs;
        bool plays;
    };
    // 149 and 151 ms enclose the age limit from both sides.
    for (const Case c : {Case{0, true}, Case{149, true}, Case{151, false}, Case{4000, false}}) {
        SCOPED_TRACE(c.ageMs);
        const size_t before = manager->activeSounds().size();
        engine->playKeySound(0, true, std::nullopt, nowMs - c.ageMs);
        manager->playMouseSound(MouseButtonEvent::leftDown, nowMs - c.ageMs);
        // Two more voices, one for the key and one for the click, or none at all.
        EXPECT_EQ(manager->activeSounds().size(), before + (c.plays ? 2 : 0));
    }
    // Once for the key and once for the click; the 151 ms events log their own age.
    EXPECT_EQ(logs.count("Input event dropped, 4000 ms after it happened"), 2u);
    // Without a time stamp nothing is dropped.
    const size_t before = manager->activeSounds().size();
    engine->playKeySound(0, true, std::nullopt);
    EXPECT_EQ(manager->activeSounds().size(), before + 1);
}

TEST_F(KeySounds, LatencyIdTravelsWithTheVoice) {
    const Uuid id = Uuid::random();
    engine->playKeySound(0, true, id);
    EXPECT_EQ(manager->activeSounds().back().latencyId, id);
}

}  // namespace
}  // namespace clatterly::test
