// The first key after the output went quiet, on a real X server and a real PulseAudio sink:
// right after start, and after the idle stop, on a sink that stays awake and on one that
// suspends when idle (as desktops have it). A wide margin, not a speed target: the figures
// come from bench_first_key_latency.
#include "engine/SoundManager.h"
#include "settings/SettingsStore.h"
#include "support/PulseServer.h"
#include "support/SinkRecorder.h"
#include "support/TypingRig.h"
#include "support/WaitUntil.h"
#include "support/XTestClient.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <optional>

namespace clatterly::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr float kLoud = 0.01f;  // -40 dBFS
constexpr auto kLate = 250ms;

// Presses a key and returns how long its sound took to play, or nothing when none came.
std::optional<std::chrono::milliseconds> pressAndListen(TypingRig& rig, XTestClient& keys) {
    SinkRecorder& recorder = rig.recorder();
    const size_t from = recorder.frames();
    const Clock::time_point pressed = Clock::now();
    keys.key(KEY_A, true);
    const auto loud = recorder.waitForLoud(kLoud, from, 3s);
    keys.key(KEY_A, false);
    if (!loud) {
        return std::nullopt;
    }
    // The play time is read from the blocks the sink renders around the sound.
    recorder.waitForFrames(*loud + TypingRig::sampleRate / 5, 5s);
    return std::chrono::duration_cast<std::chrono::milliseconds>(recorder.timeOfFrame(*loud) -
                                                                 pressed);
}

struct SinkKind {
    const char* name;
    int suspendOnIdleSeconds;
};

class FirstKeyAfterPause : public ::testing::TestWithParam<SinkKind> {};

TEST_P(FirstKeyAfterPause, IsHeardWithinAQuarterSecond) {
    const bool suspends = GetParam().suspendOnIdleSeconds > 0;
    if (suspends && testSoundServerKind() == SoundServerKind::PipeWire) {
        // The recorder is a libpulse monitor stream, which keeps a PipeWire sink running:
        // there the suspended sink can only be measured with a native passive capture stream
        // (bench/), not here.
        GTEST_SKIP() << "a libpulse recorder keeps a PipeWire sink awake";
    }
    TypingRig rig({.clickPack = true,
                   .recorderMode = SinkRecorder::Mode::Passive,
                   .suspendOnIdleSeconds = GetParam().suspendOnIdleSeconds});
    XTestClient keys(rig.display());

    const auto afterStart = pressAndListen(rig, keys);
    ASSERT_TRUE(afterStart) << "the first key after start was lost";
    EXPECT_LE(*afterStart, kLate) << "the first key after start";

    // A short idle timeout, taken up by the timer the next key arms.
    rig.store().setDouble("idleTimeoutSeconds", 0.3);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(pressAndListen(rig, keys));
        const int suspensions = rig.recorder().suspensions();
        ASSERT_TRUE(waitUntil([&] { return !rig.soundManager().queueState().isQueueRunning; }, 5s));
        if (suspends) {
            ASSERT_TRUE(waitUntil([&] { return rig.recorder().suspensions() > suspensions; }, 10s))
                << "the sink did not suspend";
        }
        const auto afterIdleStop = pressAndListen(rig, keys);
        ASSERT_TRUE(afterIdleStop) << "the first key after the idle stop was lost, round " << round;
        EXPECT_LE(*afterIdleStop, kLate) << "the first key after the idle stop, round " << round;
        EXPECT_TRUE(rig.soundManager().queueState().isQueueRunning);
    }
}

INSTANTIATE_TEST_SUITE_P(Sinks, FirstKeyAfterPause,
                         ::testing::Values(SinkKind{"AlwaysAwake", 0},
                                           SinkKind{"SuspendedWhenIdle", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clatterly::test
