/*
 * Exercises the offline path from text to sound: typing events are made from a string, a soundpack
 * is prepared, and both go through the renderer to give interleaved stereo samples. The tests look
 * for sound in those samples at the frames the renderer reports, and compare levels with the known
 * ones of small generated packs. Results carry either a value or an error, so a test asserts ok()
 * before it reads the value. The last test runs the program itself and judges it by exit status,
 * printed text and the written file.
 */
#include "render/OfflineRenderer.h"

#include "app/RenderCommand.h"
#include "engine/KeyNames.h"
#include "platform/linux/InputKeyTranslator.h"
#include "support/MechvibesFixtures.h"
#include "support/SoundpackFixtures.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace clatterly {
namespace {

namespace fs = std::filesystem;

// Frames where the left channel rises above `threshold` after at least 5 ms below it.
std::vector<int64_t> onsets(const std::vector<float>& samples, double sampleRate,
                            float threshold = 0.01f) {
    // The quiet gap runs from the last loud frame, not the last onset, so a long sound whose wave
    // passes through zero counts once. At 48000 Hz the gap is 240 frames.
    std::vector<int64_t> found;
    const int64_t quiet = std::llround(0.005 * sampleRate);
    // Starting one gap before frame 0 lets a sound on the very first frame count as an onset: 0 -
    // (-240) >= 240.
    int64_t lastLoud = -quiet;
    for (int64_t frame = 0; frame < int64_t(samples.size() / 2); ++frame) {
        if (std::fabs(samples[2 * frame]) > threshold) {
            if (frame - lastLoud >= quiet) {
                found.push_back(frame);
            }
            // Moved on for loud frames inside a sound too, otherwise a sound longer than 5 ms
            // would be counted again.
            lastLoud = frame;
        }
    }
    return found;
}

std::string keyName(int64_t code) {
    return keyNameForKeyCode(code);
}

// The renderer takes its scratch folder from home, so home must stay declared first: members are
// built in that order.
class OfflineRendererTest : public ::testing::Test {
  protected:
    test::TempHome home;
    OfflineRenderer renderer{home.root() / "scratch", inputKeyTranslator()};
};

TEST_F(OfflineRendererTest, TypingEventsFollowTheTextWithShiftAroundCapitals) {
    // Five characters give ten events, and the capital and the exclamation mark add a Shift pair
    // each, so fourteen in all.
    const auto events = typingEvents("aB c!");
    std::vector<std::string> script;
    for (const auto& event : events) {
        script.push_back(keyName(event.keyCode) + (event.isKeyDown ? " down" : " up"));
    }
    EXPECT_THAT(script,
                ::testing::ElementsAre("a down", "a up", "shiftLeft down", "b down", "b up",
                                       "shiftLeft up", "space down", "space up", "c down", "c up",
                                       "shiftLeft down", "1 down", "1 up", "shiftLeft up"));
    // Equal times are allowed; what may not happen is an event earlier than the one before it.
    for (size_t i = 1; i < events.size(); ++i) {
        EXPECT_GE(events[i].seconds, events[i - 1].seconds);
    }
    // Same seed, same rhythm; a character without a key is left out.
    EXPECT_EQ(typingEvents("aB c!").back().seconds, events.back().seconds);
    // The two escaped bytes are one accented letter in UTF-8. It has no key, so just the press and
    // release of "a" remain.
    EXPECT_EQ(typingEvents("a\xc3\xa9").size(), 2u);
}

TEST_F(OfflineRendererTest, MechvibesPhraseHasOneOnsetPerKeyPressWithThatKeysSlice) {
    const auto pack = renderer.preparePack(test::writeSinglePack(home.root() / "single"));
    ASSERT_TRUE(pack.ok()) << pack.error();
    // Seven presses without Shift: a, s, space, a, space, s, a. Repeats and changes of key both
    // occur.
    const auto events = typingEvents("as a sa");
    const auto render = renderer.render(*pack, events);
    ASSERT_TRUE(render.ok()) << render.error();
    const double rate = render->sampleRate;

    // The pack has no key-up sounds: one onset per key press, where the press was played.
    std::vector<int64_t> pressed;
    std::vector<std::string> pressedNames;
    // frames runs parallel to events: frames[i] is where event i landed in the output. Key-ups are
    // skipped, as they make no sound in this pack.
    for (size_t i = 0; i < render->events.size(); ++i) {
        if (render->events[i].isKeyDown) {
            pressed.push_back(render->frames[i]);
            pressedNames.push_back(keyName(render->events[i].keyCode));
        }
    }
    const auto found = onsets(render->samples, rate);
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(found.size(), pressed.size());
    for (size_t i = 0; i < found.size(); ++i) {
        // The slice fades in over 2 ms; the threshold is crossed within it.
        EXPECT_GE(found[i], pressed[i]) << i;
        EXPECT_LE(found[i], pressed[i] + std::llround(0.002 * rate)) << i;
        const double expected = pressedNames[i] == "a"       ? test::kSingleLevels[0]
                                : pressedNames[i] == "s"     ? test::kSingleLevels[1]
                                : pressedNames[i] == "space" ? test::kSingleLevels[2]
                                                             : -1;
        // 50 ms after the press the fade-in is long over, so the sample shows the level of the
        // slice itself.
        const int64_t middle = pressed[i] + std::llround(0.05 * rate);
        EXPECT_NEAR(render->samples[2 * middle], expected, 2e-3) << pressedNames[i];
    }
}

TEST_F(OfflineRendererTest, CutPreviousFadesARingingKeyWhenTheNextOneStarts) {
    const auto pack = renderer.preparePack(test::writeMultiPack(home.root() / "multi"));
    ASSERT_TRUE(pack.ok()) << pack.error();
    // Two presses 20 ms apart: the first 50 ms sound is cut by the second.
    const std::vector<TypingEvent> events = {{0, true, 0.01}, {6, true, 0.03}};
    // Both rounds use the same pack and events, so a difference in level can come from the option
    // alone.
    for (const bool cut : {true, false}) {
        const auto render = renderer.render(*pack, events, {.cutPreviousKeySound = cut});
        ASSERT_TRUE(render.ok()) << render.error();
        // 20 ms after the second press is 40 ms after the first, still inside the first 50 ms
        // sound. Uncut, the two add up: 0.2 + 0.6 = 0.8.
        const int64_t after = render->frames[1] + std::llround(0.02 * render->sampleRate);
        // a.wav is 0.2, z.wav 0.6; both sound together unless the first was cut.
        EXPECT_NEAR(render->samples[2 * after], cut ? 0.6 : 0.8, 2e-3) << cut;
    }
}

TEST_F(OfflineRendererTest, RendersBuiltInPacksAndArchivesAndRefusesOtherFiles) {
    const fs::path builtIn = fs::path(CLATTERLY_SOURCE_RESOURCES) / "Soundpacks" / "cedar-thock";
    const auto pack = renderer.preparePack(builtIn);
    ASSERT_TRUE(pack.ok()) << pack.error();
    // A folder that already is a soundpack comes back under its own path, not as a copy in the
    // scratch folder.
    EXPECT_EQ(*pack, builtIn);
    const auto render = renderer.render(*pack, typingEvents("Hi"));
    ASSERT_TRUE(render.ok()) << render.error();
    const float peak = *std::max_element(render->samples.begin(), render->samples.end());
    EXPECT_GT(peak, 0.05f);
    // The output must reach at least the frame of the last event, here a key-up.
    EXPECT_GE(int64_t(render->samples.size() / 2), render->frames.back());

    test::writeFile(home.root() / "notes.txt", "hello");
    const auto refused = renderer.preparePack(home.root() / "notes.txt");
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("is not a soundpack folder"));
}

TEST_F(OfflineRendererTest, CommandLineWritesAWavFile) {
    const fs::path out = home.root() / "out.wav";
    const auto result = test::runCommand(
        {CLATTERLY_BINARY, "--render", test::writeSinglePack(home.root() / "single").string(), "as",
         out.string()},
        home.environment());
    ASSERT_EQ(result.status, 0) << result.output;
    // 44 bytes is a plain WAV header; 4 * 44100 / 10 = 17640 bytes is a tenth of a second at four
    // bytes a frame and 44100 frames a second.
    EXPECT_GT(fs::file_size(out), 44u + 4 * 44100 / 10);
    const auto bad = test::runCommand(
        {CLATTERLY_BINARY, "--render", (home.root() / "none").string(), "as", out.string()},
        home.environment());
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.output, ::testing::HasSubstr("does not exist"));

    // A slice no integer holds is refused with one line, not a crash.
    const fs::path hostile =
        test::writeSinglePackWithDefines(home.root() / "hostile", R"({"30": [1e300, 1000]})");
    const auto refused = test::runCommand(
        {CLATTERLY_BINARY, "--render", hostile.string(), "as", out.string()}, home.environment());
    EXPECT_EQ(refused.status, 1);
    // Compared whole, so an extra line would fail the test. The number given as 1e300 is printed
    // as 1e+300.
    EXPECT_EQ(refused.output, "clatterly: cannot render with '" + hostile.string() +
                                  "': no key of the pack has a sound that can be played (key "
                                  "30: the slice [1e+300, 1000] starts past the end of "
                                  "'sound.wav' (400 ms))\n");
    // Up to the cap is typed (multi-byte characters count once); beyond it is refused at
    // once with one line, before any pack is read.
    std::string longest;
    // Mixing one-byte and two-byte characters makes the text longer in bytes than in characters,
    // so a cap counted in bytes would refuse it.
    for (size_t i = 0; i < maximumRenderTextLength; ++i) {
        longest += i % 2 == 0 ? "a" : "\u00e9";
    }
    const auto atCap = test::runCommand(
        {CLATTERLY_BINARY, "--render", test::writeSinglePack(home.root() / "single").string(),
         longest, out.string()},
        home.environment());
    EXPECT_EQ(atCap.status, 0) << atCap.output;
    // The pack folder does not exist either. Getting the message about the text shows that the
    // length is checked first.
    const auto tooLong =
        test::runCommand({CLATTERLY_BINARY, "--render", (home.root() / "none").string(),
                          longest + "a", out.string()},
                         home.environment());
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(tooLong.output, "clatterly: the text is longer than " +
                                  std::to_string(maximumRenderTextLength) + " characters\n");
}

}  // namespace
}  // namespace clatterly
