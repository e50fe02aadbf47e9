#include "EngineFixture.h"

#include "engine/OutputQueueController.h"

#include <gtest/gtest.h>

namespace clatterly::test {
namespace {

using State = OutputQueueController::State;

class QueueController : public EngineFixture {
  protected:
    // Plays the voices out, so the idle stop finds none.
    void renderOut() {
        while (!manager->activeSounds().empty()) {
            ASSERT_NE(stream().playNext(), nullptr);
        }
    }
};

TEST_F(QueueController, StateFollowsTheQueueThroughItsLife) {
    audio.setDefaultOutputDevice(std::nullopt);
    start();
    OutputQueueController& queue = manager->outputQueue();
    EXPECT_EQ(queue.state(), State::Retrying) << "no device yet";

    audio.setDefaultOutputDevice(kSpeakers);
    dispatcher.advance(1);
    EXPECT_EQ(queue.state(), State::Running);
    dispatcher.advance(10);
    EXPECT_EQ(queue.state(), State::IdleStopped);
    EXPECT_FALSE(manager->hasIdleTimer());

    setKeyboardLibrary({{"k.wav", constantSound(100, 0.5f)}});
    manager->playSound("k.wav", std::nullopt, 0.0f);
    EXPECT_EQ(queue.state(), State::Running);
    EXPECT_TRUE(manager->hasIdleTimer());

    stream().fail(-15);
    dispatcher.drain();
    EXPECT_EQ(queue.state(), State::Retrying);
    dispatcher.advance(1);
    EXPECT_EQ(queue.state(), State::Running);

    // A build that leaves nothing to start waits for the next rebuild, with no retry.
    audio.scriptStatuses(StreamOp::Create, {-7});
    manager->reinitializeAudioQueue(256, SoundManager::RetryCount::Reset);
    EXPECT_EQ(queue.state(), State::Stranded);
    EXPECT_FALSE(queue.snapshot().hasQueue);
    audio.scriptStatuses(StreamOp::Allocate, {0, -9, 0});
    manager->reinitializeAudioQueue(256, SoundManager::RetryCount::Reset);
    EXPECT_EQ(queue.state(), State::Stranded);
    EXPECT_TRUE(queue.snapshot().hasQueue);
    EXPECT_FALSE(manager->hasIdleTimer());
}

// A rebuild that begins while a build is under way (here from within it) makes that build
// stale: its queue must go, or it would replace the newer one while answering to the old
// generation, so that the end of its stream would be ignored and the engine left silent.
TEST_F(QueueController, RebuildDuringABuildDiscardsTheStaleQueue) {
    bool rebuilt = false;
    start();
    manager->outputQueue().setBuildProbeForTesting([&] {
        if (!rebuilt) {
            rebuilt = true;
            manager->reinitializeAudioQueue(128, SoundManager::RetryCount::Reset);
        }
    });
    logs.clear();
    manager->reinitializeAudioQueue(256, SoundManager::RetryCount::Reset);
    ASSERT_TRUE(rebuilt);

    EXPECT_EQ(audio.streamsCreated(), 3u);
    EXPECT_EQ(audio.liveStreamCount(), 1u) << "the stale queue was disposed of";
    EXPECT_EQ(countLogs("Audio system initialized successfully"), 1u);
    EXPECT_EQ(stream().queuedBuffers().front()->capacityBytes, 128u * 8);
    EXPECT_EQ(manager->outputQueue().state(), State::Running);

    stream().fail(-15);
    dispatcher.drain();
    EXPECT_EQ(countLogs("Audio queue ended with status: -15, cleaning up and scheduling retry"),
              1u);
    EXPECT_EQ(manager->outputQueue().state(), State::Retrying);
}

// The key that lands in the middle of an idle stop re-arms the timer just before the stop;
// the stop and the restart after it must leave only the restart's timer, which later keys
// push back, so the queue stops 10 s after the last key and not earlier.
TEST_F(QueueController, KeyDuringTheIdleStopLeavesNoStrayTimer) {
    start();
    setKeyboardLibrary({{"k.wav", constantSound(100, 0.5f)}});
    bool pressed = false;
    manager->setIdleStopProbeForTesting([&] {
        if (!pressed) {
            pressed = true;
            manager->playSound("k.wav", std::nullopt, 0.0f);
        }
    });
    dispatcher.advance(10);
    ASSERT_TRUE(pressed);
    ASSERT_EQ(manager->outputQueue().state(), State::Running);
    renderOut();

    dispatcher.advance(9);
    manager->playSound("k.wav", std::nullopt, 0.0f);
    renderOut();
    dispatcher.advance(2);
    EXPECT_EQ(manager->outputQueue().state(), State::Running);
    dispatcher.advance(8);
    EXPECT_EQ(manager->outputQueue().state(), State::IdleStopped);
    EXPECT_EQ(countLogs("Audio queue stopped after 10.000000s idle"), 2u);
}

}  // namespace
}  // namespace clatterly::test
