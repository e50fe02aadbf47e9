#include "platform/linux/pulse/PulseAudioSystem.h"

#include "support/ClickFeeder.h"
#include "support/Correlation.h"
#include "support/PulseServer.h"
#include "support/ScopedVariable.h"
#include "support/SinkRecorder.h"
#include "support/StatusCode.h"
#include "support/WaitUntil.h"
#include "support/WholeClick.h"

#include <pulse/error.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <signal.h>

namespace clatterly::test {
namespace {

using namespace std::chrono_literals;
using pulse::PulseAudioSystem;

std::vector<NullSinkSpec> threeSinks() {
    return {{"speakers", "Built-in Speakers", {{"device.form_factor", "internal"}}},
            {"bt", "WH-1000XM4", {{"device.bus", "bluetooth"}}},
            {"usb", "USB Headphones", {}, 44100}};
}

std::vector<AudioSystemDevice> listDevices(AudioSystem& audio) {
    auto devices = audio.devices();
    EXPECT_EQ(statusCode(devices), 0);
    return devices ? *devices : std::vector<AudioSystemDevice>{};
}

std::optional<AudioSystemDevice> findDevice(AudioSystem& audio, const std::string& uid) {
    for (const auto& device : listDevices(audio)) {
        if (device.uid == uid) {
            return device;
        }
    }
    return std::nullopt;
}

TEST(PulseAudioSystemTest, ListsSinksAsDevices) {
    PulseServer server(threeSinks());
    PulseAudioSystem audio;

    auto devices = listDevices(audio);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].uid, "speakers");
    EXPECT_EQ(devices[0].name, "Built-in Speakers");
    EXPECT_EQ(devices[1].uid, "bt");
    EXPECT_EQ(devices[2].name, "USB Headphones");
    for (const auto& device : devices) {
        EXPECT_NE(device.deviceID, 0u);
        EXPECT_TRUE(device.hasOutputStreams);
        EXPECT_EQ(audio.deviceUID(device.deviceID), device.uid);
        EXPECT_EQ(audio.deviceName(device.deviceID), device.name);
        EXPECT_EQ(audio.isJackConnected(device.deviceID), std::nullopt);
    }
    EXPECT_EQ(audio.defaultOutputDevice(), devices[0].deviceID);
    EXPECT_EQ(audio.nominalSampleRate(devices[0].deviceID), 48000.0);
    EXPECT_EQ(audio.nominalSampleRate(devices[2].deviceID), 44100.0);
    EXPECT_EQ(audio.transportType(devices[0].deviceID), TransportType::BuiltIn);
    EXPECT_EQ(audio.transportType(devices[1].deviceID), TransportType::Bluetooth);
    EXPECT_EQ(audio.transportType(devices[2].deviceID), TransportType::Unknown);

    EXPECT_EQ(audio.bufferFrameSize(devices[1].deviceID), std::nullopt);
    EXPECT_EQ(statusCode(audio.setBufferFrameSize(devices[1].deviceID, 128)), 0);
    EXPECT_EQ(audio.bufferFrameSize(devices[1].deviceID), 128u);
    EXPECT_EQ(audio.deviceLatencyFrames(devices[1].deviceID), std::nullopt);  // no card port
    EXPECT_EQ(audio.safetyOffsetFrames(devices[1].deviceID), std::nullopt);

    // A device that is gone answers nothing (on PipeWire the sink goes a moment after its
    // module is unloaded).
    server.unloadSink("usb");
    EXPECT_TRUE(waitUntil([&] { return !audio.deviceName(devices[2].deviceID).has_value(); }));
    EXPECT_NE(statusCode(audio.setBufferFrameSize(devices[2].deviceID, 256)), 0);
    EXPECT_EQ(audio.deviceName(0), std::nullopt);
    EXPECT_EQ(listDevices(audio).size(), 2u);
}

TEST(PulseAudioSystemTest, NoSinksIsAnAnswerAServerThatIsGoneIsNot) {
    PulseServer server;
    // Desktops load module-always-sink (pipewire-pulse always does): with the last sink gone
    // the server makes up "Dummy Output", which plays into nothing and is no device.
    if (server.kind() == SoundServerKind::PulseAudio) {
        server.pactl({"load-module", "module-always-sink"});
    }
    PulseAudioSystem audio;
    server.unloadSink("A");
    ASSERT_TRUE(
        waitUntil([&] { return server.sinkNames() == std::vector<std::string>{"auto_null"}; }));
    EXPECT_TRUE(listDevices(audio).empty());
    EXPECT_EQ(audio.defaultOutputDevice(), AudioDeviceID{0}) << "no default sink";

    server.kill();
    EXPECT_NE(statusCode(audio.devices()), 0);
    EXPECT_EQ(audio.defaultOutputDevice(), std::nullopt) << "nobody to ask";
}

TEST(PulseAudioSystemTest, ListenersFollowSinksAndTheDefault) {
    PulseServer server(threeSinks());
    PulseAudioSystem audio;
    std::atomic<int> listChanges{0};
    std::atomic<int> defaultChanges{0};
    std::atomic<int> removedCalls{0};
    audio.addDeviceListListener([&] { ++listChanges; });
    audio.addDefaultDeviceListener([&] { ++defaultChanges; });
    ListenerToken removed = audio.addDeviceListListener([&] { ++removedCalls; });
    audio.removeListener(removed);

    server.loadSink({"hdmi", "HDMI Output"});
    ASSERT_TRUE(waitUntil([&] { return listChanges >= 1; }));
    EXPECT_TRUE(findDevice(audio, "hdmi").has_value());

    server.setDefaultSink("bt");
    ASSERT_TRUE(waitUntil([&] { return defaultChanges >= 1; }));
    EXPECT_EQ(audio.defaultOutputDevice(), findDevice(audio, "bt")->deviceID);

    int listBefore = listChanges;
    server.unloadSink("hdmi");
    ASSERT_TRUE(waitUntil([&] { return listChanges > listBefore; }));
    EXPECT_FALSE(findDevice(audio, "hdmi").has_value());

    // Unloading the default sink makes another one the default.
    int defaultBefore = defaultChanges;
    server.unloadSink("bt");
    ASSERT_TRUE(waitUntil([&] { return defaultChanges > defaultBefore; }));
    // Told of the change, it finds the new default at once (pipewire-pulse names a
    // placeholder for a moment in between, which is no change).
    EXPECT_NE(audio.defaultOutputDevice().value_or(0), 0u);
    EXPECT_EQ(removedCalls, 0);
}

// The libpulse stream, also on PipeWire (where the system would otherwise make native ones,
// tested in tests/platform/linux/pipewire).
class PulseOutputStreamTest : public ::testing::Test {
  protected:
    ScopedVariable backend_{"CLATTERLY_AUDIO_BACKEND", "pulse"};
};

// Large buffers (21 ms each): a test machine busy with other work can starve the audio
// thread for longer than smaller ones last, and a gap would spoil the recording.
constexpr uint32_t kFrames = 1024;

StreamUnderTest makeStream(AudioSystem& audio, ClickFeeder& feeder, uint32_t frames,
                           const std::string& device) {
    StreamFormat format;
    format.sampleRate = 48000;
    auto stream = audio.createOutputStream(format, feeder.callback());
    EXPECT_EQ(statusCode(stream), 0);
    return withBuffers(stream ? std::move(stream).value() : nullptr, frames, device);
}

TEST_F(PulseOutputStreamTest, PlaysTheRingOfBuffersAndStopsAndRestarts) {
    PulseServer server({{"A", "Speakers"}, {"B", "Other"}});
    SinkRecorder recorder("A");
    PulseAudioSystem audio;
    auto click = noiseBurst(4800, 0.5f);
    ClickFeeder feeder(click);
    auto stream = makeStream(audio, feeder, kFrames, "A");
    EXPECT_NE(statusCode(stream.stream->setDevice("no-such-sink")), 0);

    prime(stream);
    EXPECT_EQ(statusCode(stream.stream->enqueue(stream.buffers[0])), PA_ERR_EXIST);
    ASSERT_EQ(statusCode(stream.stream->start()), 0);
    ASSERT_TRUE(waitUntil([&] { return feeder.callbacks() >= 9; }));
    // Buffers come back in the order they were enqueued, one at a time.
    auto returned = feeder.returned();
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(returned[i], stream.buffers[i % 3]) << i;
    }
    expectClickRecorded(recorder, feeder, click);

    // Stopped, the stream hands nothing back while the sink plays on.
    ASSERT_EQ(statusCode(stream.stream->stop()), 0);
    int callbacksAfterStop = feeder.callbacks();
    ASSERT_TRUE(recorder.waitForFrames(recorder.frames() + 9600, 10s));
    EXPECT_EQ(feeder.callbacks(), callbacksAfterStop);

    // Restarted with three silent buffers, it plays again.
    prime(stream);
    ASSERT_EQ(statusCode(stream.stream->start()), 0);
    ASSERT_TRUE(waitUntil([&] { return feeder.callbacks() > callbacksAfterStop + 3; }));
    expectClickRecorded(recorder, feeder, click);

    // Bound to another sink while it plays, it goes on there with all its buffers.
    SinkRecorder other("B");
    ASSERT_EQ(statusCode(stream.stream->setDevice("B")), 0);
    int callbacksAfterMove = feeder.callbacks();
    ASSERT_TRUE(waitUntil([&] { return feeder.callbacks() > callbacksAfterMove + 9; }));
    returned = feeder.returned();
    std::set<OutputBuffer*> lastNine(returned.end() - 9, returned.end());
    EXPECT_EQ(lastNine.size(), 3u);
    expectClickRecorded(other, feeder, click);
}

TEST_F(PulseOutputStreamTest, SurvivesTheServerGoingAwayAndComingBack) {
    PulseServer server;
    PulseAudioSystem audio;
    std::atomic<int> listChanges{0};
    std::atomic<int> defaultChanges{0};
    audio.addDeviceListListener([&] { ++listChanges; });
    audio.addDefaultDeviceListener([&] { ++defaultChanges; });
    auto click = noiseBurst(4800, 0.5f);
    ClickFeeder feeder(click);
    auto stream = makeStream(audio, feeder, kFrames, "A");
    prime(stream);
    ASSERT_EQ(statusCode(stream.stream->start()), 0);
    ASSERT_TRUE(waitUntil([&] { return feeder.callbacks() >= 3; }));

    server.kill();
    ASSERT_TRUE(waitUntil([&] { return listChanges >= 1 && defaultChanges >= 1; }));
    EXPECT_NE(statusCode(audio.devices()), 0);
    EXPECT_EQ(audio.defaultOutputDevice(), std::nullopt);
    // A dead stream counts as stopped; starting it again needs the server.
    EXPECT_EQ(statusCode(stream.stream->stop()), 0);
    prime(stream);
    EXPECT_NE(statusCode(stream.stream->start()), 0);
    // A new stream can still be made and given buffers meanwhile; binding it cannot work.
    auto other = audio.createOutputStream(StreamFormat{48000}, [](OutputStream&, OutputBuffer&) {});
    ASSERT_EQ(statusCode(other), 0);
    ASSERT_NE(*other, nullptr);
    EXPECT_EQ(statusCode(other.value()->allocateBuffer(2048)), 0);
    EXPECT_NE(statusCode(other.value()->setDevice("A")), 0);

    server.start();
    ASSERT_TRUE(waitUntil([&] { return listChanges >= 2 && defaultChanges >= 2; }));
    ASSERT_TRUE(findDevice(audio, "A").has_value());
    SinkRecorder recorder("A");
    // The buffers primed before the failed start are still queued.
    ASSERT_EQ(statusCode(stream.stream->start()), 0);
    expectClickRecorded(recorder, feeder, click);
}

// The process a libpulse client talks to: pulseaudio itself, or on PipeWire pipewire-pulse
// (which answers stream commands on its own, also while the pipewire daemon is stopped).
pid_t protocolServerPid(const PulseServer& server) {
    if (server.kind() == SoundServerKind::PulseAudio) {
        return server.pid();
    }
    for (pid_t pid : server.pids()) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "pipewire-pulse") {
            return pid;
        }
    }
    throw std::runtime_error("no pipewire-pulse process");
}

TEST_F(PulseOutputStreamTest, SaysOnceWhenItEndsAndAFailedStopKeepsItPlaying) {
    PulseServer server({{"A", "Speakers"}, {"B", "Other"}});
    PulseAudioSystem audio;
    auto click = noiseBurst(4800, 0.5f);
    ClickFeeder feeder(click);
    auto stream = makeStream(audio, feeder, kFrames, "A");
    std::atomic<int> failures{0};
    std::atomic<int> lastStatus{0};
    stream.stream->setFailureCallback([&](const Error& error) {
        lastStatus = error.code;
        ++failures;
    });
    prime(stream);
    ASSERT_EQ(statusCode(stream.stream->start()), 0);
    ASSERT_TRUE(waitUntil([&] { return feeder.callbacks() >= 3; }));

    // A stop the server does not confirm in time leaves the stream playing, not half
    // stopped: its buffers keep coming back once the server answers again.
    const pid_t answering = protocolServerPid(server);
    ::kill(answering, SIGSTOP);
    EXPECT_EQ(statusCode(stream.stream->stop()), PA_ERR_TIMEOUT);
    ::kill(answering, SIGCONT);
    const int afterStop = feeder.callbacks();
    ASSERT_TRUE(waitUntil([&] { return feeder.callbacks() > afterStop + 9; }));
    {
        SinkRecorder recorder("A");
        expectClickRecorded(recorder, feeder, click);
    }
    EXPECT_EQ(failures, 0);

    // Its sink unloaded, the server ends the stream: said once, with a status.
    server.unloadSink("A");
    ASSERT_TRUE(waitUntil([&] { return failures >= 1; }));
    EXPECT_NE(lastStatus, 0);
    const int afterEnd = feeder.callbacks();

    // Started again on another sink it plays; the server's death ends it as well.
    ASSERT_EQ(statusCode(stream.stream->setDevice("B")), 0);
    ASSERT_EQ(statusCode(stream.stream->stop()), 0);
    prime(stream);
    ASSERT_EQ(statusCode(stream.stream->start()), 0);
    ASSERT_TRUE(waitUntil([&] { return feeder.callbacks() > afterEnd + 3; }));
    EXPECT_EQ(failures, 1);
    server.kill();
    ASSERT_TRUE(waitUntil([&] { return failures >= 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(failures, 2);
}

}  // namespace
}  // namespace clatterly::test
