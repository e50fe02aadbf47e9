#include "support/Correlation.h"
#include "support/PulseServer.h"
#include "support/SinkRecorder.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace clatterly::test {
namespace {

using namespace std::chrono_literals;

// The fixture itself: the server answers at its own address, sinks come and go, the
// default sink follows, and it survives being killed and started again.
TEST(PulseServerTest, ManagesSinksAndSurvivesRestart) {
    PulseServer server({{"A", "Speakers"}, {"B", "Headphones", {{"device.bus", "bluetooth"}}}});
    ASSERT_STREQ(std::getenv("PULSE_SERVER"), server.address().c_str());
    EXPECT_EQ(server.sinkNames(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(server.defaultSink(), "A");

    server.loadSink({"C", "USB Headset"});
    server.setDefaultSink("C");
    EXPECT_EQ(server.defaultSink(), "C");
    EXPECT_NE(server.pactl({"list", "sinks"}).find("device.bus = \"bluetooth\""),
              std::string::npos);

    server.unloadSink("B");
    EXPECT_EQ(server.sinkNames(), (std::vector<std::string>{"A", "C"}));

    server.kill();
    EXPECT_FALSE(server.isRunning());
    EXPECT_NE(runProcess({"pactl", "info"}).exitCode, 0);
    server.start();
    EXPECT_EQ(server.sinkNames(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(server.defaultSink(), "C");
}

// Plays interleaved stereo samples on sink A with pacat, from a raw file.
ProcessResult playOnA(const std::vector<float>& samples) {
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/clatterly-click-" + std::to_string(getpid()) + ".raw";
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return {};
    }
    fwrite(samples.data(), sizeof(float), samples.size(), file);
    fclose(file);
    auto played = runProcess({"pacat", "--playback", "-d", "A", "--format=float32le",
                              "--rate=48000", "--channels=2", "--raw", path});
    std::remove(path.c_str());
    return played;
}

TEST(PulseServerTest, RecorderCapturesWhatIsPlayed) {
    PulseServer server;
    SinkRecorder recorder("A");
    // A click: a decaying noise burst. Noise, unlike a decaying tone, matches itself only at
    // one lag.
    std::vector<float> click = noiseBurst(4800, 0.5f);
    auto played = playOnA(click);
    ASSERT_EQ(played.exitCode, 0) << played.output;

    auto loud = recorder.waitForLoud(0.1f, 0, 10s);
    ASSERT_TRUE(loud.has_value());
    ASSERT_TRUE(recorder.waitForFrames(*loud + 4800, 10s));
    auto alignment = alignAndCorrelate(recorder.channel(0), channelOf(click, 2, 0));
    ASSERT_TRUE(alignment.has_value());
    EXPECT_GT(alignment->correlation, 0.99);
    EXPECT_NEAR(alignment->gain, 1.0, 0.01);

    server.kill();
    recorder.waitForFrames(SIZE_MAX, 10s);
    EXPECT_TRUE(recorder.ended());
}

// The passive recorder asks nothing of the sink: an idle sink still suspends, and what a
// stream plays after waking it is recorded with play times inside the player's run.
TEST(PulseServerTest, PassiveRecorderLeavesTheSinkToItsStreams) {
    PulseServer server;
    if (server.kind() == SoundServerKind::PipeWire) {
        // pipewire-pulse turns the fragment size into a latency request and keeps the sink
        // running for any monitor stream (it has no module-suspend-on-idle either: WirePlumber
        // suspends idle sinks). Measurements on PipeWire need a native passive capture stream.
        GTEST_SKIP() << "a libpulse recorder keeps a PipeWire sink awake";
    }
    server.pactl({"load-module", "module-suspend-on-idle", "timeout=1"});
    SinkRecorder recorder("A", 48000, 128, SinkRecorder::Mode::Passive);
    ASSERT_TRUE(waitUntil(
        [&] {
            return server.pactl({"list", "short", "sinks"}).find("SUSPENDED") != std::string::npos;
        },
        10s))
        << "the recorder kept the sink awake";

    const auto before = std::chrono::steady_clock::now();
    auto played = playOnA(noiseBurst(4800, 0.5f));
    const auto after = std::chrono::steady_clock::now();
    ASSERT_EQ(played.exitCode, 0) << played.output;
    auto loud = recorder.waitForLoud(0.1f, 0, 10s);
    ASSERT_TRUE(loud.has_value());
    ASSERT_TRUE(recorder.waitForFrames(*loud + 4800, 10s));
    EXPECT_GE(recorder.suspensions(), 1);
    const auto playedAt = recorder.timeOfFrame(*loud);
    EXPECT_GE(playedAt, before);
    EXPECT_LE(playedAt, after);
}

// A null sink's clock runs off the system's: in 128-frame blocks it rounds each block down
// to whole microseconds and plays 250 ppm fast. A long passive recording still places each
// frame no later than it arrived.
TEST(PulseServerTest, PassiveRecorderFollowsTheSinksClock) {
    PulseServer server;
    SinkRecorder pinning("A", 48000, 128, SinkRecorder::Mode::Pinned);
    SinkRecorder recorder("A", 48000, 128, SinkRecorder::Mode::Passive);
    ASSERT_TRUE(recorder.waitForFrames(48000 * 10, 20s));
    const auto reads = recorder.reads();
    ASSERT_FALSE(reads.empty());
    int checked = 0;
    for (const auto& read : reads) {
        if (read.firstFrame + 48000 < reads.back().firstFrame) {
            continue;  // the last second only
        }
        ++checked;
        EXPECT_LE(recorder.timeOfFrame(read.firstFrame), read.time + 1ms)
            << "frame " << read.firstFrame << " placed after it arrived";
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace clatterly::test
