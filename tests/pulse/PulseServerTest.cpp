#include "support/Correlation.h"
#include "support/PulseServer.h"
#include "support/SinkRecorder.h"

#include <gtest/gtest.h>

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

TEST(PulseServerTest, RecorderCapturesWhatIsPlayed) {
    PulseServer server;
    SinkRecorder recorder("A");
    // A click: a decaying noise burst, played with pacat from a raw file. Noise, unlike a
    // decaying tone, matches itself only at one lag.
    std::vector<float> click = noiseBurst(4800, 0.5f);
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/clatterly-click-" + std::to_string(getpid()) + ".raw";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(click.data(), sizeof(float), click.size(), file);
    fclose(file);
    auto played = runProcess({"pacat", "--playback", "-d", "A", "--format=float32le",
                              "--rate=48000", "--channels=2", "--raw", path});
    std::remove(path.c_str());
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

}  // namespace
}  // namespace clatterly::test
