/*
 * Runs the mixing functions directly on hand-built voices and compares the output sample by
 * sample. A voice carries its own read position and fade counters, and a mixing call adds into an
 * interleaved stereo buffer and advances that state, so calling again with the same voice
 * continues the sound. mixVoice picks the way of mixing from the voice's state, while the tests of
 * a single path call that path's function themselves. The last test covers the pitch offsets that
 * such voices are given.
 */
#include "engine/Mixer.h"
#include "engine/PitchOffset.h"

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace clatterly::test {
namespace {

// Position and fade are left at their defaults, so the voice starts at frame 0 and is not fading.
// Tests that need another state set those fields afterwards.
ActiveSound voiceOf(const PCMSound& sound, float pitchOffset = 0) {
    ActiveSound voice;
    voice.pcmData = sound.data;
    voice.frameCount = sound.frameCount;
    voice.pitchOffset = pitchOffset;
    return voice;
}

TEST(Mixer, UnpitchedVoiceAddsScaledSamplesAndEndsWithThem) {
    const PCMSound sound = rampSound(300);
    ActiveSound voice = voiceOf(sound);
    // The buffer starts at 0.25 rather than 0 to show that the mixer adds to what is there. Frame
    // i of the ramp is (i + 1) / 1000 on the left and its negative on the right, hence 0.001 at
    // frame 0 and -0.256 at frame 255.
    std::vector<float> out(2 * 256, 0.25f);

    mixUnpitchedVoice(voice, out.data(), 256, 0.5f);
    EXPECT_EQ(voice.currentFrame, 256);
    EXPECT_FLOAT_EQ(out[0], 0.25f + 0.5f * 0.001f);
    EXPECT_FLOAT_EQ(out[2 * 255 + 1], 0.25f - 0.5f * 0.256f);

    std::fill(out.begin(), out.end(), 0.0f);
    // Only 300 - 256 = 44 frames remain, so the second call fills output frames 0 to 43 and leaves
    // the rest untouched.
    mixUnpitchedVoice(voice, out.data(), 256, 1.0f);
    EXPECT_EQ(voice.currentFrame, 300);
    EXPECT_TRUE(voice.isFinished());
    EXPECT_FLOAT_EQ(out[2 * 43], 0.3f);  // the last frame
    EXPECT_EQ(out[2 * 44], 0.0f);        // nothing after it
}

// 529 fade frames over 256-frame buffers: 256, 256 and 17 frames, the gain falling from
// 529/529 by one step per frame, carried across buffers.
TEST(Mixer, FadeCarriesAcrossBuffersAndEndsWithIt) {
    const PCMSound sound = constantSound(10000, 1.0f);
    ActiveSound voice = voiceOf(sound);
    voice.fadeFramesLeft = voice.fadeFramesTotal = 529;
    const float g = 0.5f;

    const int64_t expectedCounts[] = {256, 256, 17};
    // gainStep is the numerator of the gain at the start of a buffer: 529, then 273, then 17. The
    // last fading frame therefore still has gain 1/529 before the 0.5 factor, and silence follows
    // it.
    int64_t gainStep = 529;
    for (int64_t count : expectedCounts) {
        ASSERT_FALSE(voice.isFinished());
        std::vector<float> out(2 * 256, 0.0f);
        mixFadingVoice(voice, out.data(), 256, g);
        for (int64_t i = 0; i < 256; ++i) {
            const float expected = i < count ? static_cast<float>(gainStep - i) * g / 529.0f : 0.0f;
            ASSERT_FLOAT_EQ(out[2 * i], expected) << "frame " << i << " of a " << count;
            ASSERT_FLOAT_EQ(out[2 * i + 1], expected);
        }
        gainStep -= count;
    }
    EXPECT_EQ(voice.fadeFramesLeft, 0);
    EXPECT_TRUE(voice.isFinished());
}

TEST(Mixer, FadeEndsWhenTheSamplesEndFirst) {
    const PCMSound sound = constantSound(100, 1.0f);
    ActiveSound voice = voiceOf(sound);
    // 40 frames of sound are left against 529 of fade. The voice must finish on the shorter of the
    // two, with 489 fade frames unused, or it would read past the end of its samples.
    voice.currentFrame = 60;
    voice.fadeFramesLeft = voice.fadeFramesTotal = 529;
    std::vector<float> out(2 * 256, 0.0f);

    mixFadingVoice(voice, out.data(), 256, 1.0f);
    EXPECT_TRUE(voice.isFinished());
    EXPECT_EQ(voice.fadeFramesLeft, 529 - 40);
    EXPECT_GT(out[2 * 39], 0.0f);
    EXPECT_EQ(out[2 * 40], 0.0f);
}

TEST(Mixer, FadingVoiceIgnoresItsPitch) {
    const PCMSound sound = rampSound(1000);
    ActiveSound voice = voiceOf(sound, /*pitchOffset=*/7.0f);
    voice.fadeFramesLeft = voice.fadeFramesTotal = 64;
    std::vector<float> out(2 * 32, 0.0f);

    mixVoice(voice, out.data(), 32, 1.0f);
    EXPECT_EQ(voice.currentFrame, 32);  // read at its own speed
    // Output frame 1 is sample 0.002 at fade gain 63/64. At 7 semitones up the read would move
    // about 1.5 frames per output frame, and the position after 32 frames would be 47 instead of
    // 32.
    EXPECT_FLOAT_EQ(out[2 * 1], 0.002f * 63.0f / 64.0f);
}

TEST(Mixer, PitchedVoiceInterpolatesAndDropsTheFractionAtTheBoundary) {
    const PCMSound sound = rampSound(10000);
    const float offset = 5.0f;
    const float rate = std::exp2(offset / 12.0f);
    ActiveSound voice = voiceOf(sound, offset);
    voice.currentFrame = 100;
    std::vector<float> out(2 * 64, 0.0f);

    mixVoice(voice, out.data(), 64, 0.5f);
    for (int i = 0; i < 64; i += 9) {
        // The expected position is computed in float from the start of the buffer. At i = 9 and a
        // rate of about 1.3348 it is 112.01, so the result lies 0.01 of the way from frame 112
        // (0.113) to frame 113 (0.114).
        const float position = static_cast<float>(i) * rate + 100.0f;
        const int64_t k = static_cast<int64_t>(position);
        const float f = position - static_cast<float>(k);
        const float a = static_cast<float>(k + 1) / 1000.0f;
        const float b = static_cast<float>(k + 2) / 1000.0f;
        EXPECT_FLOAT_EQ(out[2 * i], (a + f * (b - a)) * 0.5f) << "frame " << i;
        EXPECT_FLOAT_EQ(out[2 * i + 1], -(a + f * (b - a)) * 0.5f);
    }
    // 64 frames at that rate advance 85.43 frames. currentFrame is an integer, so the voice
    // resumes at 185 and the 0.43 is lost.
    EXPECT_EQ(voice.currentFrame, 100 + static_cast<int64_t>(rate * 64.0f));
}

TEST(Mixer, PitchedVoiceEndsWhenItsReadPositionReachesTheLastFrame) {
    // Up an octave the read position moves two frames per output frame: from frame 0 of a
    // 21-frame sound it reaches 20, the last frame, at output frame 10.
    const PCMSound sound = rampSound(21);
    ActiveSound voice = voiceOf(sound, 12.0f);
    std::vector<float> out(2 * 64, 0.0f);

    mixPitchedVoice(voice, out.data(), 64, 1.0f);
    EXPECT_TRUE(voice.isFinished());
    EXPECT_FLOAT_EQ(out[2 * 9], 0.019f);  // frame 18, the last one read as the lower neighbour
    // Frame 20 has no following frame to interpolate towards, so the voice ends there and the rest
    // of the buffer stays silent.
    EXPECT_EQ(out[2 * 10], 0.0f);
    EXPECT_EQ(out[2 * 63], 0.0f);
}

TEST(Mixer, NonFinitePitchEndsTheVoiceWithoutReading) {
    // A NaN or infinite offset gives a read position that cannot be converted to a frame index, so
    // the voice has to end before any sample is read.
    const PCMSound sound = rampSound(100);
    for (float offset :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        ActiveSound voice = voiceOf(sound, offset);
        std::vector<float> out(2 * 16, 0.0f);
        mixVoice(voice, out.data(), 16, 1.0f);
        EXPECT_TRUE(voice.isFinished());
        EXPECT_EQ(out[0], 0.0f);
    }
}

TEST(PitchOffset, DrawMapsOntoTheClosedInterval) {
    // A draw maps to 2 * variation * draw / 2^24 - variation. For 10 that gives -10 at draw 0, 20
    // * 0.5 - 10 = 0 at half the steps and 10 at the full count, so both ends can occur.
    EXPECT_EQ(pitchOffsetForDraw(10.0f, 0), -10.0f);
    EXPECT_EQ(pitchOffsetForDraw(10.0f, kPitchDrawSteps / 2), 0.0f);
    EXPECT_EQ(pitchOffsetForDraw(10.0f, kPitchDrawSteps), 10.0f);
    // The expected value repeats the float operations in the same order, which is what allows an
    // exact comparison.
    EXPECT_EQ(pitchOffsetForDraw(2.5f, kPitchDrawSteps - 1),
              (2.0f * 2.5f) * (static_cast<float>(kPitchDrawSteps - 1) * 0x1p-24f) - 2.5f);

    // A variation of zero, below zero or NaN gives no offset at all. The draws in the loop below
    // are random, so only their bounds can be checked.
    EXPECT_EQ(drawPitchOffset(0.0f), 0.0f);
    EXPECT_EQ(drawPitchOffset(-5.0f), 0.0f);
    EXPECT_EQ(drawPitchOffset(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    for (int i = 0; i < 1000; ++i) {
        const float offset = drawPitchOffset(7.5f);
        ASSERT_GE(offset, -7.5f);
        ASSERT_LE(offset, 7.5f);
    }
}

}  // namespace
}  // namespace clatterly::test
