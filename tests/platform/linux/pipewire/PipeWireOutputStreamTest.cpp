#include "platform/linux/pipewire/PipeWireOutputStream.h"

#include "support/ClickFeeder.h"
#include "support/Correlation.h"
#include "support/PipeWireRecorder.h"
#include "support/PulseServer.h"
#include "support/StatusCode.h"
#include "support/WaitUntil.h"
#include "support/WholeClick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace clatterly::test {
namespace {

using namespace std::chrono_literals;
using pipewire::PipeWireOutputStream;

StreamUnderTest makeStream(ClickFeeder& feeder, uint32_t frames, const std::string& device) {
    StreamFormat format;
    format.sampleRate = 48000;
    return withBuffers(
        std::make_unique<PipeWireOutputStream>("Clatterly test", format, feeder.callback()), frames,
        device);
}

// True once the graph has run no cycle for a while: nothing keeps the sink awake.
bool graphRests(PipeWireRecorder& recorder) {
    return waitUntil([&] {
        const size_t cycles = recorder.cycles();
        std::this_thread::sleep_for(300ms);
        return recorder.cycles() == cycles;
    });
}

TEST(PipeWireOutputStreamTest, RendersOnDemandStopsRestartsAndMoves) {
    PulseServer server({{"A", "Speakers"}, {"B", "Other"}}, SoundServerKind::PipeWire);
    PipeWireRecorder recorder("A");
    auto click = noiseBurst(4800, 0.5f);
    ClickFeeder feeder(click);
    auto stream = makeStream(feeder, 256, "A");

    // Primed with a loud level that must never sound: the first cycle already plays a
    // freshly rendered buffer, not the primed ones ahead of it.
    prime(stream, 0.9f);
    EXPECT_EQ(statusCode(stream.stream->enqueue(stream.buffers[0])), EEXIST);
    ASSERT_EQ(statusCode(stream.stream->start()), 0);
    ASSERT_TRUE(waitUntil([&] { return feeder.callbacks() >= 9; }));
    ASSERT_TRUE(recorder.waitForFrames(4800, 10s));
    EXPECT_FALSE(recorder.waitForLoud(0.5f, 0, 100ms).has_value());
    // Buffers come back in turn, so each one is refilled in its turn.
    auto returned = feeder.returned();
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(returned[i], stream.buffers[i % 3]) << i;
    }
    expectClickRecorded(recorder, feeder, click);

    // Stopped, it hands nothing back and lets the graph rest.
    ASSERT_EQ(statusCode(stream.stream->stop()), 0);
    const int callbacksAfterStop = feeder.callbacks();
    EXPECT_TRUE(graphRests(recorder));
    EXPECT_EQ(feeder.callbacks(), callbacksAfterStop);

    // Restarted with three silent buffers, it plays again.
    prime(stream);
    ASSERT_EQ(statusCode(stream.stream->start()), 0);
    ASSERT_TRUE(waitUntil([&] { return feeder.callbacks() > callbacksAfterStop + 3; }));
    expectClickRecorded(recorder, feeder, click);

    // Bound to another sink while it plays, it goes on there with all its buffers.
    PipeWireRecorder other("B");
    ASSERT_EQ(statusCode(stream.stream->setDevice("B")), 0);
    const int callbacksAfterMove = feeder.callbacks();
    ASSERT_TRUE(waitUntil([&] { return feeder.callbacks() > callbacksAfterMove + 9; }));
    returned = feeder.returned();
    EXPECT_EQ(std::set<OutputBuffer*>(returned.end() - 9, returned.end()).size(), 3u);
    expectClickRecorded(other, feeder, click);
}

// The graph's cycle is set by the player that asks for the shortest: another player at 256
// frames makes cycles shorter than large buffers and out of step with odd-sized ones. The
// click must come out whole either way.
TEST(PipeWireOutputStreamTest, PlaysWholeWhenTheCycleDiffersFromTheBuffer) {
    PulseServer server({{"A", "Speakers"}}, SoundServerKind::PipeWire);
    PipeWireRecorder recorder("A");
    ClickFeeder silence({});
    auto holder = makeStream(silence, 256, "A");
    prime(holder);
    ASSERT_EQ(statusCode(holder.stream->start()), 0);

    for (uint32_t frames : {300u, 1024u, 100u}) {
        SCOPED_TRACE(frames);
        auto click = noiseBurst(4800, 0.5f, frames);
        ClickFeeder feeder(click);
        auto stream = makeStream(feeder, frames, "A");
        prime(stream);
        ASSERT_EQ(statusCode(stream.stream->start()), 0);
        ASSERT_TRUE(waitUntil([&] { return feeder.callbacks() >= 6; }));
        expectClickRecorded(recorder, feeder, click);
    }
}

TEST(PipeWireOutputStreamTest, SaysOnceWhenItsSinkOrTheDaemonGoes) {
    PulseServer server({{"A", "Speakers"}, {"B", "Other"}}, SoundServerKind::PipeWire);
    ClickFeeder feeder({});
    auto stream = makeStream(feeder, 256, "A");
    std::atomic<int> failures{0};
    std::atomic<int> lastStatus{0};
    stream.stream->setFailureCallback([&](const Error& error) {
        lastStatus = error.code;
        ++failures;
    });
    prime(stream);
    ASSERT_EQ(statusCode(stream.stream->start()), 0);
    ASSERT_TRUE(waitUntil([&] { return feeder.callbacks() >= 3; }));

    server.unloadSink("A");
    ASSERT_TRUE(waitUntil([&] { return failures >= 1; }));
    EXPECT_NE(lastStatus, 0);
    const int afterEnd = feeder.callbacks();

    // An ended stream counts as stopped; bound to another sink it starts again.
    ASSERT_EQ(statusCode(stream.stream->stop()), 0);
    ASSERT_EQ(statusCode(stream.stream->setDevice("B")), 0);
    prime(stream);
    ASSERT_EQ(statusCode(stream.stream->start()), 0);
    ASSERT_TRUE(waitUntil([&] { return feeder.callbacks() > afterEnd + 3; }));
    EXPECT_EQ(failures, 1);

    server.kill();
    ASSERT_TRUE(waitUntil([&] { return failures >= 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(statusCode(stream.stream->stop()), 0);
    prime(stream);
    EXPECT_NE(statusCode(stream.stream->start()), 0) << "no daemon to connect to";
}

}  // namespace
}  // namespace clatterly::test
