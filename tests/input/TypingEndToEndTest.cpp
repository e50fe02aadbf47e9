// Key presses and clicks on a real X server, through the trackers and the engine, into a
// recorded PulseAudio sink.
#include "control/GlobalShortcutFacility.h"
#include "control/UtilityManager.h"
#include "engine/KeyNames.h"
#include "engine/SoundManager.h"
#include "input/MouseEventTracker.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "support/SinkRecorder.h"
#include "support/TypingRig.h"
#include "support/WaitUntil.h"
#include "support/XTestClient.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <future>
#include <thread>

namespace clatterly::test {
namespace {

using namespace std::chrono_literals;

// -40 dBFS: a sound has started when a sample reaches it.
constexpr float kLoud = 0.01f;
// Events come at least 200 ms apart and no built-in sound lasts 150 ms (the click pack's
// clicks last 10 ms and come 150 ms apart), so 40 ms of quiet separates two sounds.
constexpr size_t kGap = TypingRig::sampleRate * 40 / 1000;

// The onsets recorded from `from` on, once another half second has been recorded.
std::vector<size_t> onsetsAfter(SinkRecorder& recorder, size_t from) {
    recorder.waitForFrames(recorder.frames() + TypingRig::sampleRate / 2, 10s);
    return findOnsets(recorder.channel(0, from), kLoud, kGap);
}

// Sends each press or release only once the last one's sound has ended, and counts those
// that sounded: a machine that delivers events late or in a bunch cannot merge two sounds.
int soundsOneByOne(TypingRig& rig, XTestClient& keys,
                   const std::vector<std::pair<unsigned, bool>>& events) {
    int heard = 0;
    for (const auto& [code, press] : events) {
        const int seen = rig.keyEventsSeen();
        const size_t from = rig.recorder().frames();
        keys.key(code, press);
        if (!rig.waitForKeyEvents(seen + 1)) {
            continue;
        }
        if (const auto onset = rig.recorder().waitForLoud(kLoud, from, 10s)) {
            ++heard;
            // No built-in sound lasts 150 ms.
            rig.recorder().waitForFrames(*onset + TypingRig::sampleRate / 5, 10s);
        }
    }
    return heard;
}

TEST(TypingEndToEnd, EveryPressAndReleaseOfAWordSounds) {
    TypingRig rig({});
    XTestClient keys(rig.display());
    // Virtual key codes of c, l, a, t, t, e, r, and the keys that type them.
    const std::vector<int64_t> word = {8, 37, 0, 17, 17, 14, 15};
    const std::vector<unsigned> typed = {KEY_C, KEY_L, KEY_A, KEY_T, KEY_T, KEY_E, KEY_R};
    size_t expected = 0;
    std::vector<std::pair<unsigned, bool>> events;
    for (size_t i = 0; i < word.size(); ++i) {
        for (bool isUp : {false, true}) {
            expected +=
                rig.configs().soundFilesForKey(keyNameForKeyCode(word[i]), isUp).empty() ? 0 : 1;
            events.emplace_back(typed[i], !isUp);
        }
    }
    ASSERT_EQ(expected, 14u);  // the first built-in pack has sounds both ways
    EXPECT_EQ(soundsOneByOne(rig, keys, events), static_cast<int>(expected));
}

// Keys typed quickly right after the output stopped for idleness: the first starts it again
// and every one sounds on its own, none lost or run into the next. With the default buffers
// and the smallest (Ultra Low: three buffers hold less than one PipeWire cycle).
class TypingAfterIdleStop : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TypingAfterIdleStop, EveryKeyOfABurstSounds) {
    TypingRig rig({.audioBufferSize = GetParam(), .clickPack = true});
    XTestClient keys(rig.display());
    // A short idle timeout, taken up by the timer the next key arms.
    rig.store().setDouble("idleTimeoutSeconds", 0.3);
    keys.key(KEY_Z, true);
    keys.key(KEY_Z, false);
    constexpr int kKeys = 12;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(waitUntil([&] { return !rig.soundManager().queueState().isQueueRunning; }, 5s));
        const size_t from = rig.recorder().frames();
        for (int i = 0; i < kKeys; ++i) {
            const auto due = std::chrono::steady_clock::now() + 150ms;
            keys.key(KEY_A + i % 3, true);
            std::this_thread::sleep_for(30ms);
            keys.key(KEY_A + i % 3, false);
            std::this_thread::sleep_until(due);
        }
        EXPECT_EQ(onsetsAfter(rig.recorder(), from).size(), size_t{kKeys}) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, TypingAfterIdleStop, ::testing::Values(256u, 64u),
                         [](const auto& info) { return std::to_string(info.param) + "Frames"; });

TEST(TypingEndToEnd, ClicksSoundOnlyWhileMouseSoundIsOn) {
    TypingRig rig({});
    // A click with mouse sounds off, then a key: only the key's two sounds.
    size_t from = rig.recorder().frames();
    rig.xdotool("mousedown 1 sleep 0.2 mouseup 1 sleep 0.2 keydown a sleep 0.2 keyup a");
    ASSERT_TRUE(rig.waitForKeyEvents(2));
    EXPECT_EQ(onsetsAfter(rig.recorder(), from).size(), 2u);

    rig.settings().setMouseSoundEnabled(true);
    ASSERT_TRUE(waitUntil([&] {
        bool installed = false;
        rig.onMain([&] { installed = rig.mouse().hasTap(); });
        return installed;
    }));
    from = rig.recorder().frames();
    rig.xdotool("mousedown 1 sleep 0.2 mouseup 1 sleep 0.2 mousedown 3 sleep 0.2 mouseup 3");
    ASSERT_TRUE(rig.recorder().waitForLoud(kLoud, from, 10s));
    EXPECT_EQ(onsetsAfter(rig.recorder(), from).size(), 4u);
}

TEST(TypingEndToEnd, CleaningModeIsSilentAndEndsWithItsRecordedShortcut) {
    TypingRig rig({});
    std::promise<std::optional<Shortcut>> recorded;
    rig.shortcuts().startRecording(
        ShortcutName::toggleCleaningMode,
        [&](GlobalShortcutFacility::RecordingOutcome, std::optional<Shortcut> shortcut) {
            recorded.set_value(shortcut);
        });
    rig.xdotool("key ctrl+alt+k");
    auto future = recorded.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const auto shortcut = future.get();
    ASSERT_EQ(shortcut, (Shortcut{40, controlModifier | optionModifier}));
    rig.shortcuts().setKeyDownHandler(ShortcutName::toggleCleaningMode,
                                      [&] { rig.utility().toggleCleaningMode(); });

    XTestClient window(rig.display());
    window.openFocusedWindow();
    int seen = rig.keyEventsSeen();
    rig.xdotool("key ctrl+alt+k");
    ASSERT_TRUE(window.waitForGrabStart());
    EXPECT_TRUE(rig.utility().isCleaningMode());
    ASSERT_TRUE(rig.waitForKeyEvents(seen + 6));
    // Let the shortcut's own sounds end before listening for silence.
    rig.recorder().waitForFrames(rig.recorder().frames() + TypingRig::sampleRate / 2, 10s);
    window.takeKeyEvents();

    size_t from = rig.recorder().frames();
    seen = rig.keyEventsSeen();
    rig.xdotool("type --delay 200 abc");
    ASSERT_TRUE(rig.waitForKeyEvents(seen + 6));
    EXPECT_EQ(window.takeKeyEvents(), 0);
    EXPECT_TRUE(onsetsAfter(rig.recorder(), from).empty());

    seen = rig.keyEventsSeen();
    rig.xdotool("key ctrl+alt+k");
    ASSERT_TRUE(window.waitForGrabEnd());
    EXPECT_FALSE(rig.utility().isCleaningMode());
    ASSERT_TRUE(rig.waitForKeyEvents(seen + 6));
    // The releases after the switch sound; let them end.
    rig.recorder().waitForFrames(rig.recorder().frames() + TypingRig::sampleRate / 2, 10s);
    window.takeKeyEvents();

    from = rig.recorder().frames();
    seen = rig.keyEventsSeen();
    rig.xdotool("keydown o sleep 0.2 keyup o");
    ASSERT_TRUE(rig.waitForKeyEvents(seen + 2));
    EXPECT_EQ(window.takeKeyEvents(), 2);
    EXPECT_EQ(onsetsAfter(rig.recorder(), from).size(), 2u);
}

}  // namespace
}  // namespace clatterly::test
