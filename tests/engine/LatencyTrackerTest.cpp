/*
 * Checks how the output delay of a device is added up, logged and stored, and how latency points
 * convert to and from their text. A fake device with known frame counts is passed to
 * reportHardwareLatency, which returns the total, writes one log line and hands the value to the
 * tracker. The tracker stores it through the dispatcher, so a test has to drain the dispatcher
 * before it reads the value back.
 */
#include "engine/LatencyTracker.h"

#include "base/Log.h"
#include "base/ManualDispatcher.h"
#include "support/FakeAudioSystem.h"

#include <gtest/gtest.h>

#include <cmath>

namespace clatterly::test {
namespace {

class LatencyReport : public ::testing::Test {
  protected:
    // The frame counts are chosen for a round total: 256 + 24 + 32 = 312 frames, which at 48
    // frames per millisecond is 6.5 ms.
    LatencyReport() {
        FakeDevice device = FakeAudioSystem::makeDevice("sink.dac", "DAC", 7, 48000);
        device.bufferFrameSize = 256;
        device.latencyFrames = 24;
        device.safetyOffsetFrames = 32;
        audio.addDevice(device);
    }

    // Only lines of the latency category are kept, so other logging does not disturb the line
    // counts in the tests.
    std::vector<LogLine> latencyLines() const {
        std::vector<LogLine> result;
        for (const auto& line : logs.lines()) {
            if (line.category == LogCategory::Latency) {
                result.push_back(line);
            }
        }
        return result;
    }

    LogCapture logs;
    ManualDispatcher dispatcher;
    FakeAudioSystem audio;
    // Declared after dispatcher because members are built in declaration order and the tracker is
    // constructed from it.
    LatencyTracker tracker{dispatcher};
};

TEST_F(LatencyReport, ReportsAndStoresTheTotal) {
    const double total = reportHardwareLatency(audio, tracker, 7);
    EXPECT_NEAR(total, 6.5, 1e-9);

    const auto lines = latencyLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Debug);
    EXPECT_EQ(lines[0].text,
              "Audio Hardware Latency:\n\n"
              "Sample Rate:        48.0 kHz\n"
              "Buffer Size:        256 frames\n"
              "- I/O Latency:      5.33 ms\n"
              "- Device Latency:   0.50 ms\n"
              "- Safety Offset:    0.67 ms\n"
              "Total:              6.50 ms\n");

    // The value is stored by the tracker's own queued work.
    EXPECT_EQ(tracker.measuredHardwareLatencyMs(), 0.0);
    dispatcher.drain();
    EXPECT_NEAR(tracker.measuredHardwareLatencyMs(), 6.5, 1e-9);
}

TEST_F(LatencyReport, FailedReadsCountAsZero) {
    // With the rate and the device latency unreadable, both count as 0. The parts become 256 / 0 =
    // inf, 0 / 0 = NaN and 32 / 0 = inf, and the NaN carries into the total without stopping the
    // report.
    audio.updateDevice(7, [](FakeDevice& device) {
        device.sampleRate.reset();
        device.latencyFrames.reset();
    });
    const double total = reportHardwareLatency(audio, tracker, 7);
    EXPECT_TRUE(std::isnan(total));  // inf + nan + inf

    const auto lines = latencyLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("Sample Rate:        0.0 kHz\n"), std::string::npos);
    EXPECT_NE(lines[0].text.find("- I/O Latency:      inf ms\n"), std::string::npos);
    // 0 / 0: glibc prints the sign of the NaN, which the platform chooses.
    EXPECT_NE(lines[0].text.find("nan ms\n- Safety Offset:    inf ms\n"), std::string::npos);
}

TEST_F(LatencyReport, LaterReportsWin) {
    // Both values are queued before either is stored. The drain runs them in order, so 4.0
    // overwrites 3.0, and a hardware value does not count as a measurement.
    tracker.setHardwareLatency(3.0);
    tracker.setHardwareLatency(4.0);
    dispatcher.drain();
    EXPECT_EQ(tracker.measuredHardwareLatencyMs(), 4.0);
    EXPECT_EQ(tracker.measurementCount(), 0u);
}

TEST(LatencyPoints, RawValuesRoundTrip) {
    for (auto point : {LatencyPoint::keyEventReceived, LatencyPoint::soundEngineInvoked,
                       LatencyPoint::soundSelected, LatencyPoint::bufferScheduling,
                       LatencyPoint::playbackStarted}) {
        EXPECT_EQ(latencyPointFromRawValue(latencyPointRawValue(point)), point);
    }
    EXPECT_EQ(latencyPointRawValue(LatencyPoint::keyEventReceived), "Key Event Received");
    EXPECT_EQ(latencyPointRawValue(LatencyPoint::playbackStarted), "Playback Started");
    // The lookup is exact, including case: a small s in "started" is enough to give no point.
    EXPECT_EQ(latencyPointFromRawValue("Playback started"), std::nullopt);
}

}  // namespace
}  // namespace clatterly::test
