/*
 * Drives a SoundManager through the life of its output queue: failed starts, missing devices, idle
 * stops, rebuilds, dropped streams and destruction. A test scripts status codes for a stream
 * operation, which later calls use up in order before they succeed again, and moves the fake clock
 * with dispatcher.advance so that retries and idle timers come due. What should affect the first
 * queue has to be scripted or stored before start(), which builds it. Results are read from
 * queueState(), the fake streams and the exact log text, so rewording a log line in the engine
 * fails tests here.
 */
#include "EngineFixture.h"

#include "settings/SettingsEngine.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace clatterly::test {
namespace {

using Lifecycle = EngineFixture;

TEST_F(Lifecycle, StartFailuresAreRetriedWithGrowingDelays) {
    // Seven failures for seven attempts. The eighth finds the script used up and succeeds, which
    // ends the loop's series.
    audio.scriptStatuses(StreamOp::Start, {-1, -2, -3, -4, -5, -6, -7});
    start();

    // The wait doubles from 1 s and is capped at 15 s: attempt 4 waits 8 s, attempt 5 would wait
    // 16 s and gets 15 s.
    const double delays[] = {1, 2, 4, 8, 15, 15, 15};
    for (int attempt = 1; attempt <= 7; ++attempt) {
        const double delay = delays[attempt - 1];
        char line[128];
        std::snprintf(line, sizeof line,
                      "Audio queue start failed with status: %d, cleaning up and scheduling retry",
                      -attempt);
        EXPECT_EQ(countLogs(line), 1u) << line;
        // %f prints six decimals, so a delay of 1 becomes "1.000000s", the form the engine logs.
        std::snprintf(line, sizeof line, "Scheduling retry #%d after %fs", attempt, delay);
        EXPECT_EQ(countLogs(line), 1u) << line;
        // The retry is the one thing pending. A failed start must not leave an idle timer behind
        // as well.
        EXPECT_EQ(dispatcher.pendingDelays(), std::vector<double>{delay});
        EXPECT_FALSE(manager->queueState().isReady);
        EXPECT_EQ(audio.liveStreamCount(), 0u) << "a failed queue is disposed of at once";

        // Runs the retry, which fails at once with the next scripted status. The next pass of the
        // loop therefore finds its failure already logged and its delay already pending.
        dispatcher.advance(delay);
        std::snprintf(line, sizeof line, "Retrying audio queue initialization (attempt #%d)",
                      attempt);
        EXPECT_EQ(countLogs(line), 1u) << line;
    }

    // The eighth attempt succeeds and resets the count: the next failure waits 1 s again.
    EXPECT_TRUE(manager->queueState().isReady);
    EXPECT_EQ(manager->queueState().initRetryCount, 0);
    audio.scriptStatuses(StreamOp::Start, {-8});
    center.post(SettingsEngine::audioDeviceDidChange);
    // Two, because the first failure of this test has logged the same line.
    EXPECT_EQ(countLogs("Scheduling retry #1 after 1.000000s"), 2u);
}

TEST_F(Lifecycle, MissingDeviceIsWaitedForWithRetries) {
    audio.setDefaultOutputDevice(std::nullopt);
    start();
    // The fallback covers the sample rate alone. Without a device the queue still cannot be
    // configured, so no stream stays alive and a retry is scheduled.
    EXPECT_EQ(countLogs("Preferred output device unavailable, using 44.1kHz fallback"), 1u);
    EXPECT_EQ(countLogs("Cannot configure audio: preferred output device unavailable"), 1u);
    EXPECT_EQ(countLogs("Preferred audio device unavailable, cleaning up and scheduling retry"),
              1u);
    EXPECT_EQ(countLogs("Scheduling device availability retry #1 after 1.000000s"), 1u);
    EXPECT_EQ(audio.liveStreamCount(), 0u);

    dispatcher.advance(1);
    EXPECT_EQ(countLogs("Retrying audio queue initialization for device availability (attempt #1)"),
              1u);
    // This line reports that a rebuild was run, not that it worked: the device is still missing
    // here and retry #2 follows.
    EXPECT_EQ(countLogs("Audio queue reinitialized with buffer size: 256 frames"), 1u);
    EXPECT_EQ(countLogs("Scheduling device availability retry #2 after 2.000000s"), 1u);

    // Retry #2 is due 2 s after the first. With a device present it brings the queue up and sets
    // the count back to 0.
    audio.setDefaultOutputDevice(kSpeakers);
    dispatcher.advance(2);
    const auto state = manager->queueState();
    EXPECT_TRUE(state.isReady);
    EXPECT_EQ(state.initRetryCount, 0);
    EXPECT_EQ(stream().deviceUID(), "sink.speakers");
}

TEST_F(Lifecycle, CreationFailureLeavesNoQueueAndNoRetry) {
    // A failed creation is handled differently from a failed start: it schedules nothing, so
    // recovery depends on an outside trigger such as a device change.
    audio.scriptStatuses(StreamOp::Create, {-7});
    start();
    EXPECT_EQ(countLogs("Audio queue creation failed with status: -7"), 1u);
    const auto state = manager->queueState();
    EXPECT_FALSE(state.hasQueue);
    EXPECT_FALSE(state.isReady);
    // Neither a retry nor an idle timer is pending.
    EXPECT_EQ(dispatcher.pendingCount(), 0u);

    // The next rebuild trigger builds it.
    center.post(SettingsEngine::audioDeviceDidChange);
    EXPECT_TRUE(manager->queueState().isReady);
}

TEST_F(Lifecycle, TooFewBuffersStrandTheQueueUntilTheNextRebuild) {
    // The second of three allocations fails. The third is still tried and succeeds, which gives
    // the 2/3 in the log instead of 1/3.
    audio.scriptStatuses(StreamOp::Allocate, {0, -9, 0});
    start();
    EXPECT_EQ(countLogs("Buffer allocation failed with status: -9"), 1u);
    EXPECT_EQ(countLogs("Incomplete buffer allocation: 2/3"), 1u);
    auto state = manager->queueState();
    // The queue is kept with its two buffers but never started. With no timer pending, nothing
    // inside the engine will bring it back.
    EXPECT_TRUE(state.hasQueue);
    EXPECT_EQ(state.bufferCount, 2u);
    EXPECT_FALSE(state.isReady);
    EXPECT_FALSE(stream().isStarted());
    EXPECT_EQ(dispatcher.pendingCount(), 0u);

    // A request cannot restart it.
    setKeyboardLibrary({{"k.wav", rampSound(10)}});
    // The sound is in the library, so the request is turned away because the queue is not ready
    // and not because of an unknown name.
    manager->playSound("k.wav", std::nullopt, 0.0f);
    EXPECT_EQ(stream().startCount(), 0u);

    center.post(SettingsEngine::audioDeviceDidChange);
    // streamsCreated counts the streams made so far and liveStreamCount those that still exist:
    // two made and one left means the old one is gone.
    EXPECT_EQ(audio.streamsCreated(), 2u);
    EXPECT_EQ(audio.liveStreamCount(), 1u) << "the stranded queue was disposed of";
    EXPECT_TRUE(manager->queueState().isReady);
}

TEST_F(Lifecycle, IdleQueueStopsAndRestartsWithThreeSilentBuffers) {
    start();
    setKeyboardLibrary({{"k.wav", constantSound(100, 0.5f)}});
    // Just short of the 10 s timeout. The 0.1 s below completes it.
    dispatcher.advance(9.9);
    EXPECT_TRUE(manager->queueState().isQueueRunning);

    dispatcher.advance(0.1);
    EXPECT_EQ(countLogs("Audio queue stopped after 10.000000s idle"), 1u);
    auto state = manager->queueState();
    EXPECT_FALSE(state.isQueueRunning);
    // A stopped queue stays ready and keeps its buffers. The two flags are separate, and readiness
    // is what lets the next request restart it.
    EXPECT_TRUE(state.isReady);
    EXPECT_EQ(state.bufferCount, 3u);
    EXPECT_FALSE(stream().isStarted());

    // Spoils both the samples and the size, so that the checks below pass only if the restart
    // rewrites both. 512 floats are 256 frames of two channels.
    for (size_t i = 0; i < 3; ++i) {
        OutputBuffer* buffer = stream().buffer(i);
        std::fill(buffer->data, buffer->data + 512, 9.0f);
        buffer->byteSize = 0;
    }
    // Marks where the restart begins in the event list, which still holds the events of the first
    // start.
    const size_t eventsBefore = stream().events().size();
    // The buffers have to be queued again before the start, or the stream would start with nothing
    // to play and no buffer would ever come back to be filled.
    manager->playSound("k.wav", std::nullopt, 0.0f);

    const auto events = stream().events();
    EXPECT_EQ(std::vector<std::string>(events.begin() + eventsBefore, events.end()),
              (std::vector<std::string>{"enqueue 0", "enqueue 1", "enqueue 2", "start"}));
    for (size_t i = 0; i < 3; ++i) {
        const OutputBuffer* buffer = stream().buffer(i);
        // 256 frames * 2 channels * 4 bytes = 2048.
        EXPECT_EQ(buffer->byteSize, 2048u);
        EXPECT_TRUE(std::all_of(buffer->data, buffer->data + 512, [](float v) { return v == 0; }));
    }
    EXPECT_EQ(countLogs("Re-priming 3 buffers before restart"), 1u);
    EXPECT_EQ(countLogs("Audio queue restarted"), 1u);
    EXPECT_TRUE(manager->queueState().isQueueRunning);
    EXPECT_EQ(manager->activeSounds().size(), 1u);
    // The request that restarts the queue also arms one new idle timer of full length.
    EXPECT_EQ(dispatcher.pendingDelays(), std::vector<double>{10.0});

    // The first buffer handed back takes the voice; it plays after the two still queued.
    EXPECT_EQ(render()[0], 0.25f);
}

TEST_F(Lifecycle, EveryRequestPushesTheIdleStopBack) {
    start();
    setKeyboardLibrary({{"k.wav", constantSound(10, 0.5f)}});
    // Five waits of 6 s make 30 s, three times the timeout, yet no single gap reaches 10 s. A
    // timer that was not pushed back would stop the queue in the second round.
    for (int i = 0; i < 5; ++i) {
        dispatcher.advance(6);
        manager->playSound("k.wav", std::nullopt, 0.0f);
        // Plays the 10-frame sound to its end, so that it is the timer and not a live voice that
        // keeps the queue running.
        render();
    }
    EXPECT_TRUE(manager->queueState().isQueueRunning);
    dispatcher.advance(10);
    EXPECT_FALSE(manager->queueState().isQueueRunning);
}

TEST_F(Lifecycle, PlayingVoicesKeepTheQueueRunningWithoutANewTimer) {
    start();
    // Nothing renders in this test, so the voice never moves forward and stays active however far
    // the clock goes.
    setKeyboardLibrary({{"long.wav", constantSound(1000000, 0.5f)}});
    manager->playSound("long.wav", std::nullopt, 0.0f);
    // The timer fires, finds a voice and leaves the queue running. It does not arm itself again;
    // that is left to a later request.
    dispatcher.advance(10);
    EXPECT_TRUE(manager->queueState().isQueueRunning);
    EXPECT_EQ(dispatcher.pendingCount(), 0u);
    dispatcher.advance(100);
    EXPECT_TRUE(manager->queueState().isQueueRunning);
}

TEST_F(Lifecycle, NoIdleTimeoutMeansTheQueueNeverStops) {
    // Zero and negative timeouts both switch the idle stop off.
    for (double timeout : {0.0, -1.0}) {
        // The old manager has to go first, so that start() builds one that reads the timeout
        // stored below.
        manager.reset();
        storeIdleTimeout(timeout);
        start();
        EXPECT_FALSE(manager->hasIdleTimer());
        dispatcher.advance(1000);
        EXPECT_TRUE(manager->queueState().isQueueRunning) << timeout;
    }
}

TEST_F(Lifecycle, ChangedIdleTimeoutTakesEffectWithTheNextSettingsChange) {
    start();
    // The 30 s count from the settings change and not from the start, so the stop comes 35 s after
    // the start.
    dispatcher.advance(5);
    settings.setIdleTimeoutSeconds(30);  // posts settingsDidChange: same buffer size, re-arm
    // One stream in total: a settings change that leaves the buffer size alone must not rebuild
    // the queue, as that would drop playing voices.
    EXPECT_EQ(audio.streamsCreated(), 1u);
    dispatcher.advance(29.9);
    EXPECT_TRUE(manager->queueState().isQueueRunning);
    dispatcher.advance(0.1);
    EXPECT_EQ(countLogs("Audio queue stopped after 30.000000s idle"), 1u);
}

TEST_F(Lifecycle, FailedIdleStopLeavesTheQueueRunning) {
    start();
    // Used up by the first idle stop. The second one, further down, gets no scripted status and
    // succeeds.
    audio.scriptStatuses(StreamOp::Stop, {-11});
    dispatcher.advance(10);
    EXPECT_EQ(countLogs("Failed to stop audio queue: -11"), 1u);
    // The state must follow the stream. Were it marked as stopped, the next request would prime
    // and start a queue that is still running.
    EXPECT_TRUE(manager->queueState().isQueueRunning);
    EXPECT_TRUE(stream().isStarted());
    EXPECT_NE(stream().playNext(), nullptr) << "buffers still come back";

    // The next request arms the timer again, and this stop succeeds.
    setKeyboardLibrary({{"k.wav", constantSound(10, 0.5f)}});
    manager->playSound("k.wav", std::nullopt, 0.0f);
    // Ends the voice; a live one would make the idle timer leave the queue alone.
    render();
    dispatcher.advance(10);
    EXPECT_EQ(countLogs("Audio queue stopped after 10.000000s idle"), 1u);
}

TEST_F(Lifecycle, StreamThatEndsIsRebuiltThroughTheRetries) {
    start();
    setKeyboardLibrary({{"k.wav", constantSound(100000, 0.5f)}});
    manager->playSound("k.wav", std::nullopt, 0.0f);

    // The server drops the stream: no buffer comes back from it again.
    stream().fail(-15);
    // The failure is reported to the manager through the dispatcher, so nothing has changed until
    // this runs the posted work. It does not move the clock, so the retry stays pending.
    dispatcher.drain();
    EXPECT_EQ(countLogs("Audio queue ended with status: -15, cleaning up and scheduling retry"),
              1u);
    EXPECT_EQ(countLogs("Scheduling retry #1 after 1.000000s"), 1u);
    auto state = manager->queueState();
    EXPECT_FALSE(state.isReady);
    EXPECT_FALSE(state.hasQueue);
    EXPECT_EQ(audio.liveStreamCount(), 0u);
    // Voices go with the queue, since no callback is left to advance or remove them.
    EXPECT_TRUE(manager->activeSounds().empty());
    EXPECT_FALSE(manager->hasIdleTimer());
    // Requests are refused meanwhile instead of piling up voices nobody mixes.
    manager->playSound("k.wav", std::nullopt, 0.0f);
    EXPECT_EQ(countLogs("Playback blocked: audio system not ready"), 1u);

    dispatcher.advance(1);
    EXPECT_EQ(countLogs("Retrying audio queue initialization (attempt #1)"), 1u);
    EXPECT_TRUE(manager->queueState().isReady);
    manager->playSound("k.wav", std::nullopt, 0.0f);
    EXPECT_EQ(render()[0], 0.25f);

    // The report of a stream that a rebuild has replaced meanwhile changes nothing.
    stream().fail(-16);
    // The rebuild comes after the failure but before its report is delivered. By then the report
    // belongs to a stream that has been replaced, and acting on it would tear down a working
    // queue.
    center.post(SettingsEngine::audioDeviceDidChange);
    dispatcher.drain();
    EXPECT_EQ(countLogs("Audio queue ended with status: -16, cleaning up and scheduling retry"),
              0u);
    EXPECT_TRUE(manager->queueState().isReady);
    EXPECT_TRUE(stream().isStarted());
}

TEST_F(Lifecycle, FailedRestartRebuildsOnTheMainQueueAndDropsTheVoice) {
    start();
    setKeyboardLibrary({{"k.wav", constantSound(100, 0.5f)}});
    dispatcher.advance(10);
    // Scripted after the first start has succeeded, so the failure hits the restart from idle.
    audio.scriptStatuses(StreamOp::Start, {-10});

    manager->playSound("k.wav", std::nullopt, 0.0f);
    EXPECT_EQ(
        countLogs("Failed to restart audio queue: -10, queue is in bad state - reinitializing"),
        1u);
    // playSound adds its voice even though the restart failed. The rebuild is left to the
    // dispatcher, so the voice exists until the drain below.
    EXPECT_EQ(manager->activeSounds().size(), 1u) << "the request goes on";
    EXPECT_FALSE(manager->queueState().isQueueRunning);

    // The rebuild makes a second stream and clears the voice list. The key that met the failed
    // restart is therefore not heard.
    dispatcher.drain();
    EXPECT_TRUE(manager->activeSounds().empty());
    EXPECT_EQ(audio.streamsCreated(), 2u);
    EXPECT_TRUE(manager->queueState().isQueueRunning);
}

TEST_F(Lifecycle, RebuildBetweenIdleCheckAndStopAbortsTheStop) {
    start();
    // Limits the probe to one rebuild, should it run again on a later idle check.
    bool rebuilt = false;
    manager->setIdleStopProbeForTesting([&] {
        if (!rebuilt) {
            rebuilt = true;
            // Replaces the stream after the idle check has decided to stop and before it does. The
            // generation goes from 0 to 1, and the stop must leave the new stream alone.
            manager->reinitializeAudioQueue(256, SoundManager::RetryCount::Reset);
        }
    });
    dispatcher.advance(10);
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(countLogs("Queue was reinitialized, aborting stop"), 1u);
    EXPECT_EQ(countLogs("Audio queue stopped after 10.000000s idle"), 0u);
    EXPECT_TRUE(manager->queueState().isQueueRunning);
    EXPECT_TRUE(stream().isStarted());
    EXPECT_EQ(manager->queueState().audioQueueGeneration, 1u);
}

// A key that comes between the idle stop's "no voices" check and the end of the stop sees
// the queue still running: its voice must still sound now, not with the next key.
TEST_F(Lifecycle, KeyPressedWhileTheIdleStopRunsIsHeardAtOnce) {
    start();
    setKeyboardLibrary({{"k.wav", constantSound(100, 0.5f)}});
    bool pressed = false;
    manager->setIdleStopProbeForTesting([&] {
        if (!pressed) {
            pressed = true;
            // playSound finds the queue still marked as running and so has no reason to restart
            // it. Once the stop is through, the new voice has to bring about the restart, which is
            // why both log lines are expected.
            manager->playSound("k.wav", std::nullopt, 0.0f);
        }
    });
    dispatcher.advance(10);
    ASSERT_TRUE(pressed);
    EXPECT_EQ(countLogs("Audio queue stopped after 10.000000s idle"), 1u);
    EXPECT_EQ(countLogs("Audio queue restarted"), 1u);
    EXPECT_TRUE(manager->queueState().isQueueRunning);
    EXPECT_TRUE(stream().isStarted());
    EXPECT_EQ(render()[0], 0.25f) << "the voice plays after the three primed buffers";

    // The queue then idles and stops as usual, 10 s after that key.
    for (int i = 0; i < 4; ++i) {
        render();
    }
    // No voice is left by now, so this stop stands and the restart count below stays at 1.
    dispatcher.advance(10);
    EXPECT_FALSE(manager->queueState().isQueueRunning);
    EXPECT_EQ(countLogs("Audio queue restarted"), 1u);
}

TEST_F(Lifecycle, PendingRetryLeavesAQueueAnotherRebuildBroughtUpAlone) {
    audio.scriptStatuses(StreamOp::Start, {-1, -2, -3});
    start();
    dispatcher.advance(1);  // retry #1 fails: retry #2 pending in 2 s
    // The count is already that of the retry now pending, not the number of retries that have run.
    EXPECT_EQ(manager->queueState().initRetryCount, 2);

    // A rebuild from a settings change resets the count; it fails too and schedules #1.
    center.post(SettingsEngine::audioDeviceDidChange);
    EXPECT_EQ(countLogs("Scheduling retry #1 after 1.000000s"), 2u);
    dispatcher.drain();
    // Resetting the count does not cancel the older retry. Both are pending, and each has its
    // whole delay left because the clock has not moved since they were scheduled.
    EXPECT_EQ(dispatcher.pendingDelays(), (std::vector<double>{1.0, 2.0}));

    dispatcher.advance(1);  // that retry succeeds
    EXPECT_TRUE(manager->queueState().isReady);
    // Remembered to show that the older retry builds no further stream.
    const size_t streams = audio.streamsCreated();

    dispatcher.advance(1);  // the older retry finds it running and keeps it
    EXPECT_EQ(countLogs("Audio queue is ready again, retry #2 not needed"), 1u);
    EXPECT_EQ(countLogs("Retrying audio queue initialization (attempt #2)"), 0u);
    EXPECT_EQ(audio.streamsCreated(), streams);
    EXPECT_TRUE(manager->queueState().isReady);
    EXPECT_EQ(manager->queueState().initRetryCount, 0);

    // A queue stopped for idleness is just as healthy.
    audio.scriptStatuses(StreamOp::Start, {-4});
    center.post(SettingsEngine::audioDeviceDidChange);  // fails: retry #1 in 1 s
    // Shorter than the 1 s retry delay, so the queue rebuilt below is already idle when the retry
    // comes due.
    storeIdleTimeout(0.5);
    manager->reinitializeAudioQueue(256, SoundManager::RetryCount::Reset);
    dispatcher.advance(0.5);
    ASSERT_FALSE(manager->queueState().isQueueRunning);
    const size_t rebuilt = audio.streamsCreated();
    // The retry is due 1 s after the failure. It goes by readiness and not by whether the queue
    // runs; otherwise it would replace a queue that only needs a restart.
    dispatcher.advance(0.5);
    EXPECT_EQ(countLogs("Audio queue is ready again, retry #1 not needed"), 1u);
    EXPECT_EQ(audio.streamsCreated(), rebuilt);
}

TEST_F(Lifecycle, RebuildDropsVoicesRaisesTheGenerationAndKeepsTheLibraries) {
    start();
    setKeyboardLibrary({{"k.wav", constantSound(1000, 0.5f)}});
    manager->playSound("k.wav", std::nullopt, 0.0f);

    manager->reinitializeAudioQueue(128, SoundManager::RetryCount::Reset);
    EXPECT_TRUE(manager->activeSounds().empty());
    // The first queue has generation 0, so one rebuild makes it 1.
    EXPECT_EQ(manager->queueState().audioQueueGeneration, 1u);
    EXPECT_EQ(manager->framesPerBuffer(), 128u);
    EXPECT_EQ(audio.liveStreamCount(), 1u);
    // 128 frames * 8 bytes per stereo float frame = 1024 bytes.
    EXPECT_EQ(stream().queuedBuffers().front()->byteSize, 128u * 8);
    EXPECT_EQ(countLogs("Audio queue reinitialized with buffer size: 128 frames"), 1u);
    // Succeeds without loading the library again, because a rebuild replaces the stream and its
    // buffers but not the sounds.
    manager->playSound("k.wav", std::nullopt, 0.0f);
    EXPECT_EQ(manager->activeSounds().size(), 1u);
}

TEST_F(Lifecycle, DestructionDisposesOfTheQueueAndLeavesPendingWorkHarmless) {
    // An explicit success for the first start. The -1 scripted after it is then met by the
    // rebuild.
    audio.scriptStatuses(StreamOp::Start, {0});
    start();
    audio.scriptStatuses(StreamOp::Start, {-1});
    center.post(SettingsEngine::audioDeviceDidChange);  // leaves a retry pending
    center.post(SettingsEngine::settingsDidChange);
    // Destroys the manager while a retry is pending and right after a settings change. Callbacks
    // that outlive it must not touch it.
    manager.reset();
    EXPECT_EQ(audio.liveStreamCount(), 0u);
    // Far beyond the 1 s retry delay, so the callback left behind does run here, without a
    // manager.
    dispatcher.advance(100);
    center.post(SettingsEngine::audioDeviceDidChange);
    // The first stream and the one whose start failed. Neither the late retry nor the last
    // notification has made a third.
    EXPECT_EQ(audio.streamsCreated(), 2u);
}

TEST_F(Lifecycle, EveryFailureLineIsFollowedByTheBackEndsReason) {
    // The line after the one that names the failure, as the log has them.
    const auto lineAfter = [&](const std::string& line) {
        const auto texts = logs.texts();
        const auto it = std::find(texts.begin(), texts.end(), line);
        // The end check has to come first, as one past the end may not be formed. A missing line,
        // or one with nothing after it, gives an empty string, which fails the comparison.
        return it == texts.end() || it + 1 == texts.end() ? std::string() : *(it + 1);
    };
    audio.scriptStatuses(StreamOp::Create, {-7});
    start();
    EXPECT_EQ(lineAfter("Audio queue creation failed with status: -7"),
              "Reason: scripted failure -7 (FakeAudio -7)");

    audio.scriptStatuses(StreamOp::Start, {-3});
    // A failed creation schedules no retry, so the next failure needs this trigger.
    center.post(SettingsEngine::audioDeviceDidChange);
    EXPECT_EQ(lineAfter("Audio queue start failed with status: -3, cleaning up and scheduling "
                        "retry"),
              "Reason: scripted failure -3 (FakeAudio -3)");

    // Lets the retry succeed, so that there is a running stream to break for the third kind of
    // failure, the one reported later through the dispatcher.
    dispatcher.advance(1);
    ASSERT_TRUE(manager->queueState().isReady);
    stream().fail(-15);
    dispatcher.drain();
    EXPECT_EQ(lineAfter("Audio queue ended with status: -15, cleaning up and scheduling retry"),
              "Reason: scripted failure -15 (FakeAudio -15)");
}

}  // namespace
}  // namespace clatterly::test
