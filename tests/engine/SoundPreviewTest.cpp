/*
 * Checks sound previews from two sides: a preview played through the running engine, and one
 * rendered offline from a soundpack folder. In the engine the preview must stay a voice of its own
 * beside a key sound; offline it must have a plausible length and leave its scratch folder empty.
 * The last test drives the offline renderer itself, to look at the samples around each click.
 */
#include "render/OfflineRenderer.h"

#include "EngineFixture.h"

namespace clatterly {
namespace {

using test::constantSound;

class SoundPreviewTest : public test::EngineFixture {};

TEST_F(SoundPreviewTest, PreviewIsOneUnpitchedVoiceThatKeySoundsDoNotCut) {
    // Cutting and pitch variation are both on, so a preview treated as a key sound would show it
    // below.
    storeCutPrevious(true);
    settings.setPitchVariation(10);
    start();
    setKeyboardLibrary({{"k.wav", constantSound(1000, 0.25f)}});

    manager->playPreviewSound(constantSound(5000, 0.5f));
    manager->playSound("k.wav", std::nullopt, 0);
    const auto voices = manager->activeSounds();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_FALSE(voices[0].isKeyboard);
    EXPECT_EQ(voices[0].pitchOffset, 0.0f);
    EXPECT_LT(voices[0].fadeFramesLeft, 0);
    EXPECT_EQ(voices[0].frameCount, 5000);
}

TEST_F(SoundPreviewTest, PreviewOfABuiltInPackIsThePhraseAtTheEnginesRate) {
    const auto folder =
        std::filesystem::path(CLATTERLY_SOURCE_RESOURCES) / "Soundpacks" / "sparrow-clicky";
    const auto events = typingEvents(soundpackPreviewPhrase);
    const auto sound = renderSoundpackPreview(folder, home.root() / "tmp", {.sampleRate = 48000});
    ASSERT_TRUE(sound);
    // The upper bound leaves room for the last sound to ring out: a last event at 3 s allows from
    // 144000 up to, not including, 240000 frames.
    EXPECT_GE(sound->frameCount, int64_t(events.back().seconds * 48000));
    EXPECT_LT(sound->frameCount, int64_t((events.back().seconds + 2) * 48000));
    EXPECT_TRUE(std::filesystem::is_empty(home.root() / "tmp"));
    EXPECT_FALSE(renderSoundpackPreview(home.root() / "nothing", home.root() / "tmp", {}));
}

TEST_F(SoundPreviewTest, MousePackPreviewClicksEachButton) {
    const auto folder =
        std::filesystem::path(CLATTERLY_SOURCE_RESOURCES) / "Soundpacks" / "pebble-mouse";
    OfflineRenderer renderer(home.root() / "scratch", [](uint16_t) { return std::nullopt; });
    const auto render = renderer.render(folder, clickEvents());
    ASSERT_TRUE(render.ok()) << render.error();
    for (size_t i = 0; i < render->events.size(); ++i) {
        // Each press and release sounds within 20 ms of its time.
        float peak = 0;
        const int64_t start = render->frames[i];
        // 882 frames are 20 ms at 44100 frames a second; 2 * frame picks one channel of
        // interleaved stereo.
        for (int64_t frame = start; frame < start + 882; ++frame) {
            peak = std::max(peak, std::fabs(render->samples[2 * frame]));
        }
        EXPECT_GT(peak, 0.01f) << i;
    }
    EXPECT_TRUE(renderSoundpackPreview(folder, home.root() / "tmp", {}));
}

}  // namespace
}  // namespace clatterly
