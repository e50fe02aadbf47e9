/*
 * Tests what a SoundManager plays and how it mixes. A request by name or mouse event looks up a
 * sound in its library and appends a voice; each render() then has the manager fill the next
 * buffer, which advances the voices and removes those that have ended. Tests read activeSounds()
 * for the state of the voices and the returned samples for the mix. Buffers hold 256 stereo
 * frames, or 512 interleaved floats, unless a test says otherwise.
 */
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace clatterly::test {
namespace {

using Playback = EngineFixture;

// An empty list counts as a failure, because all_of would be true for it. The comparison is exact,
// so callers use values that come out of the mix without rounding.
bool allEqual(const std::vector<float>& samples, float value) {
    return !samples.empty() &&
           std::all_of(samples.begin(), samples.end(), [&](float s) { return s == value; });
}

TEST_F(Playback, ConstructionPrimesRoutesAndStartsTheQueue) {
    // Has to come before start(), which takes over the volume stored for the device.
    storeVolume("sink.speakers", 0.8);
    start();

    FakeOutputStream& s = stream();
    EXPECT_EQ(s.format().sampleRate, 44100.0);
    EXPECT_EQ(s.format().channels, 2u);
    // The three silent buffers are queued before the start.
    EXPECT_EQ(s.events(), (std::vector<std::string>{"allocate", "enqueue 0", "allocate",
                                                    "enqueue 1", "allocate", "enqueue 2",
                                                    "setDevice sink.speakers", "start"}));
    for (OutputBuffer* buffer : s.queuedBuffers()) {
        // 256 frames * 2 channels * 4 bytes per float.
        EXPECT_EQ(buffer->byteSize, 256u * 8);
        EXPECT_TRUE(std::all_of(buffer->data, buffer->data + 512, [](float v) { return v == 0; }));
    }
    const auto state = manager->queueState();
    EXPECT_TRUE(state.isReady);
    EXPECT_TRUE(state.isQueueRunning);
    EXPECT_EQ(state.bufferCount, 3u);
    EXPECT_EQ(dispatcher.pendingDelays(), std::vector<double>{10.0});  // the idle timer
    EXPECT_FLOAT_EQ(manager->volume(), 0.8f);
    EXPECT_TRUE(devices->isMonitoring());

    // 256 frames at 44100 Hz last 5.8 ms, the figure in the second line.
    for (const char* line :
         {"Hardware sample rate detected: 44100.0 Hz",
          "Hardware buffer configured: 256 frames (~5.8ms)",
          "Audio queue routed to device: sink.speakers", "Audio system initialized successfully"}) {
        EXPECT_EQ(countLogs(line), 1u) << line;
    }
}

TEST_F(Playback, KeySoundIsMixedAtTheDeviceVolume) {
    storeVolume("sink.speakers", 0.5);
    start();
    setKeyboardLibrary({{"a.wav", rampSound(300)}});

    manager->playSound("a.wav", std::nullopt, 0.0f);
    const auto voices = manager->activeSounds();
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].pitchOffset, 0.0f);
    EXPECT_TRUE(voices[0].isKeyboard);
    // -1 means that no fade is running.
    EXPECT_EQ(voices[0].fadeFramesLeft, -1);

    const auto first = render();
    ASSERT_EQ(first.size(), 512u);
    // The ramp begins at 0.001 and rises by 0.001 per frame; at a volume of 0.5 that gives 0.0005.
    EXPECT_FLOAT_EQ(first[0], 0.0005f);
    // The last float is the right channel of frame 256. That channel carries the ramp negated:
    // -0.256 * 0.5 = -0.128.
    EXPECT_FLOAT_EQ(first[511], -0.128f);
    const auto second = render();
    // The second buffer begins with frame 257, so frame 300 has index 43 there: 0.3 * 0.5 = 0.15.
    EXPECT_FLOAT_EQ(second[2 * 43], 0.15f);  // frame 300, the last
    // Behind the end of the voice the buffer must be silent and not hold what it was last used
    // for.
    EXPECT_EQ(second[2 * 44], 0.0f);
    EXPECT_TRUE(manager->activeSounds().empty());
}

TEST_F(Playback, RefusedRequestsLogAndAddNothing) {
    // Leaves the manager without a queue and without a retry, so it stays unready for the whole
    // test.
    audio.scriptStatuses(StreamOp::Create, {-7});
    start();
    setKeyboardLibrary({{"a.wav", rampSound(10)}});
    setMouseLibrary(MouseButtonEvent::leftDown, {rampSound(10)});

    manager->playSound("a.wav", std::nullopt, 0.0f);
    manager->playMouseSound(MouseButtonEvent::leftDown);
    // No list is set for this event, so it fails in the lookup and does not add to the blocked
    // count.
    manager->playMouseSound(MouseButtonEvent::rightUp);
    EXPECT_EQ(countLogs("Playback blocked: audio system not ready"), 1u);
    EXPECT_EQ(countLogs("Mouse sound blocked: audio system not ready"), 1u);
    // The mouse library is looked up before readiness is checked.
    EXPECT_EQ(countLogs("Mouse sound not found for event: rightUp"), 1u);
    EXPECT_TRUE(manager->activeSounds().empty());
}

TEST_F(Playback, UnknownNamesAndEmptyMouseListsAreErrors) {
    start();
    setKeyboardLibrary({{"a.wav", rampSound(10)}});
    setMouseLibrary(MouseButtonEvent::leftUp, {});

    manager->playSound("missing.wav", std::nullopt, 0.0f);
    manager->playMouseSound(MouseButtonEvent::leftUp);
    EXPECT_EQ(countLogs("Sound file not found: 'missing.wav'"), 1u);
    // An empty list is reported just like an event without a list. Picking a random entry from it
    // would have no valid result.
    EXPECT_EQ(countLogs("Mouse sound not found for event: leftUp"), 1u);
    EXPECT_TRUE(manager->activeSounds().empty());
}

TEST_F(Playback, KeySoundCutsOnlyKeyboardVoicesThatAreNotFadingYet) {
    storeCutPrevious(false);
    start();
    setKeyboardLibrary({{"k.wav", constantSound(100000, 0.1f)}});
    setMouseLibrary(MouseButtonEvent::leftDown, {constantSound(100000, 0.1f)});

    for (int i = 0; i < 3; ++i) {
        manager->playSound("k.wav", std::nullopt, 0.0f);
    }
    manager->playMouseSound(MouseButtonEvent::leftDown);
    // Covers the three key voices and the mouse voice.
    for (const auto& voice : manager->activeSounds()) {
        EXPECT_EQ(voice.fadeFramesLeft, -1) << "nothing fades with the setting off";
    }

    storeCutPrevious(true);
    // The setting is read for each request, so the change applies without a restart. The cut runs
    // before the new voice is added, which is why voice 4 does not fade itself.
    manager->playSound("k.wav", std::nullopt, 0.0f);
    auto voices = manager->activeSounds();
    ASSERT_EQ(voices.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        // 44100 * 0.012 = 529.2, cut down to whole frames.
        EXPECT_EQ(voices[i].fadeFramesLeft, 529);  // 12 ms at 44 100 Hz
        EXPECT_EQ(voices[i].fadeFramesTotal, 529);
    }
    EXPECT_FALSE(voices[3].isKeyboard);
    EXPECT_EQ(voices[3].fadeFramesLeft, -1);
    EXPECT_EQ(voices[4].fadeFramesLeft, -1);

    // One buffer takes 256 frames off each running fade, so 273 are left.
    render();
    manager->playSound("k.wav", std::nullopt, 0.0f);
    voices = manager->activeSounds();
    ASSERT_EQ(voices.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        // Starting the fade over would make the voice louder again for a moment, and fast typing
        // would keep it alive for good.
        EXPECT_EQ(voices[i].fadeFramesLeft, 529 - 256) << "a fading voice keeps its fade";
    }
    EXPECT_EQ(voices[3].fadeFramesLeft, -1);
    // The key voice added by the previous press is cut only now and gets a full fade.
    EXPECT_EQ(voices[4].fadeFramesLeft, 529);
    EXPECT_EQ(voices[5].fadeFramesLeft, -1);

    // Mouse sounds never cut.
    manager->playMouseSound(MouseButtonEvent::leftDown);
    EXPECT_EQ(manager->activeSounds()[5].fadeFramesLeft, -1);
}

TEST_F(Playback, FadeLengthIsTwelveMillisecondsButAtLeast64Frames) {
    // At 4000 Hz, 12 ms are only 48 frames, so the minimum of 64 applies.
    const std::pair<double, int64_t> cases[] = {{44100, 529}, {48000, 576}, {4000, 64}};
    for (const auto& [rate, expected] : cases) {
        // The rate is picked up when the manager is built, so the old one goes before the device
        // changes.
        manager.reset();
        audio.updateDevice(kSpeakers, [rate = rate](FakeDevice& d) { d.sampleRate = rate; });
        start();
        setKeyboardLibrary({{"k.wav", constantSound(100000, 0.1f)}});
        manager->playSound("k.wav", std::nullopt, 0.0f);
        // The second request starts the fade of the first voice. Nothing has been rendered, so the
        // whole length is still there to read.
        manager->playSound("k.wav", std::nullopt, 0.0f);
        EXPECT_EQ(manager->activeSounds()[0].fadeFramesLeft, expected) << rate << " Hz";
    }
}

TEST_F(Playback, PitchVariationDetunesEachVoiceWithinItsRange) {
    store.setDouble("pitchVariation", 2.5);
    start();
    setKeyboardLibrary({{"k.wav", rampSound(10)}});
    setMouseLibrary(MouseButtonEvent::rightDown, {rampSound(10)});

    for (int i = 0; i < 20; ++i) {
        // The caller passes the range for keys, here 10, while the stored 2.5 applies to the
        // mouse.
        manager->playSound("k.wav", std::nullopt, 10.0f);
        manager->playMouseSound(MouseButtonEvent::rightDown);  // reads the setting itself
    }
    manager->playSound("k.wav", std::nullopt, 0.0f);
    const auto voices = manager->activeSounds();
    size_t detuned = 0;
    // Leaves out the last voice, which was requested with a range of 0 and must keep its pitch
    // exactly.
    for (size_t i = 0; i + 1 < voices.size(); ++i) {
        const float range = voices[i].isKeyboard ? 10.0f : 2.5f;
        EXPECT_LE(std::abs(voices[i].pitchOffset), range);
        detuned += voices[i].pitchOffset != 0 ? 1 : 0;
    }
    // 40 voices were drawn at random. Some may land on 0, so the test asks for more than 30 and
    // not for all.
    EXPECT_GT(detuned, 30u);
    EXPECT_EQ(voices.back().pitchOffset, 0.0f);
}

TEST_F(Playback, MouseVoicesCarryNoLatencyId) {
    start();
    setKeyboardLibrary({{"k.wav", rampSound(10)}});
    setMouseLibrary(MouseButtonEvent::leftUp, {rampSound(10)});
    const Uuid id = Uuid::random();

    manager->playSound("k.wav", id, 0.0f);
    manager->playMouseSound(MouseButtonEvent::leftUp);
    const auto voices = manager->activeSounds();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[0].latencyId, id);
    EXPECT_EQ(voices[1].latencyId, std::nullopt);
    EXPECT_FALSE(voices[1].isKeyboard);
}

TEST_F(Playback, OnlyTheFirstThreeSilentBuffersAreCleared) {
    start();
    setKeyboardLibrary({{"k.wav", constantSound(100, 0.25f)}});

    auto renderOverSentinel = [&] {
        OutputBuffer* next = stream().queuedBuffers().front();
        // A value that no mix here produces: where it survives, the callback has left the buffer
        // alone.
        std::fill(next->data, next->data + 512, 9.0f);
        return render();
    };
    // The second round shows that a mixing callback makes the next three silent buffers get
    // cleared again.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 5; ++i) {
            const auto samples = renderOverSentinel();
            EXPECT_EQ(samples.size(), 512u);
            // The queue has three buffers, so after three silent callbacks each of them holds
            // zeros and further clearing would be wasted work. The test puts the 9.0 back each
            // time to make the skipped clearing visible.
            EXPECT_TRUE(allEqual(samples, i < 3 ? 0.0f : 9.0f)) << "silent callback " << i;
        }
        // The count goes on beyond three, although nothing is cleared any more.
        EXPECT_EQ(manager->idleCallbackCount(), 5);
        // A mixing callback starts the count again.
        manager->playSound("k.wav", std::nullopt, 0.0f);
        // The 100-frame voice starts and ends within this one buffer, so the next callback is
        // silent again.
        renderOverSentinel();
        EXPECT_EQ(manager->idleCallbackCount(), 0);
    }
}

TEST_F(Playback, FinishedVoicesAreRemovedInOrder) {
    storeCutPrevious(false);
    start();
    setKeyboardLibrary({{"short.wav", constantSound(100, 0.1f)},
                        {"long.wav", constantSound(1000, 0.1f)},
                        {"tiny.wav", constantSound(50, 0.1f)},
                        {"long2.wav", rampSound(1000)}});
    for (const char* name : {"short.wav", "long.wav", "tiny.wav", "long2.wav"}) {
        manager->playSound(name, std::nullopt, 0.0f);
    }
    // The sounds of 100 and 50 frames end within this buffer. They sit at positions 0 and 2, so
    // removal has to close gaps without changing the order of the rest.
    render();
    const auto voices = manager->activeSounds();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[0].frameCount, 1000);
    EXPECT_EQ(voices[0].pcmData->front(), 0.1f);
    EXPECT_EQ(voices[1].pcmData->front(), 0.001f);
    EXPECT_EQ(voices[1].currentFrame, 256);
    EXPECT_EQ(countLogs("Removed 2 finished sounds, 2 still active"), 1u);
}

TEST_F(Playback, TheMixIsNeverClipped) {
    storeVolume("sink.speakers", 1.0);
    storeCutPrevious(false);
    start();
    setKeyboardLibrary({{"loud.wav", constantSound(1000, 1.0f)}});
    for (int i = 0; i < 10; ++i) {
        manager->playSound("loud.wav", std::nullopt, 0.0f);
    }
    // Ten voices of 1.0 at full volume add up to 10.0, ten times full scale, and reach the stream
    // that way.
    EXPECT_TRUE(allEqual(render(), 10.0f));
}

TEST_F(Playback, ShortSampleArraysAreNeverReadPastTheirEnd) {
    start();
    // The sound claims 1000 frames, but its 20 floats are only 10 stereo frames. The voice takes
    // the smaller figure, or the mixer would read beyond the array.
    auto data = std::make_shared<std::vector<float>>(20, 0.5f);  // 10 frames
    setKeyboardLibrary({{"lying.wav", PCMSound{data, 1000}}, {"empty.wav", PCMSound{nullptr, 5}}});
    manager->playSound("lying.wav", std::nullopt, 0.0f);
    manager->playSound("empty.wav", std::nullopt, 0.0f);
    EXPECT_EQ(manager->activeSounds()[0].frameCount, 10);
    // A sound without samples still becomes a voice of zero frames, which the next render removes.
    EXPECT_EQ(manager->activeSounds()[1].frameCount, 0);
    render();
    EXPECT_TRUE(manager->activeSounds().empty());
}

TEST_F(Playback, ALibrarySwapKeepsPlayingVoicesIntact) {
    start();
    setKeyboardLibrary({{"a.wav", constantSound(1000, 0.5f)}});
    manager->playSound("a.wav", std::nullopt, 0.0f);
    // Drops the library's hold on the old samples. The playing voice shares ownership of them
    // through pcmData, so they live until it ends.
    setKeyboardLibrary({{"b.wav", constantSound(10, 0.25f)}});

    storeVolume("sink.speakers", 1.0);
    // A stored volume reaches the running manager only with this notification.
    center.post(SettingsEngine::volumeDidChange);
    EXPECT_TRUE(allEqual(render(), 0.5f));  // still the old library's samples
    manager->playSound("a.wav", std::nullopt, 0.0f);
    EXPECT_EQ(countLogs("Sound file not found: 'a.wav'"), 1u);
}

}  // namespace
}  // namespace clatterly::test
