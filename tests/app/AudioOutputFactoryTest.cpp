/*
 * Checks which kind of stream is handed out on each sound server: native on PipeWire unless the
 * environment variable asks for pulse, libpulse on PulseAudio. The tests look at the concrete type
 * of the stream and compare it with the route the audio system reports, and bind devices by name
 * to show that the stream is usable.
 */
#include "app/LinuxAudioSystem.h"

#include "base/Log.h"
#include "platform/linux/pipewire/PipeWireOutputStream.h"
#include "platform/linux/pulse/PulseOutputStream.h"

#include "support/PulseServer.h"
#include "support/ScopedVariable.h"
#include "support/StatusCode.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace clatterly::test {
namespace {

std::unique_ptr<OutputStream> makeStream(AudioSystem& audio) {
    auto stream =
        audio.createOutputStream(StreamFormat{48000}, [](OutputStream&, OutputBuffer&) {});
    EXPECT_EQ(statusCode(stream), 0);
    // A failed creation is recorded above and becomes null, for which both type checks below
    // answer false.
    return stream ? std::move(stream).value() : nullptr;
}

bool isNative(const std::unique_ptr<OutputStream>& stream) {
    return dynamic_cast<pipewire::PipeWireOutputStream*>(stream.get()) != nullptr;
}

bool isLibpulse(const std::unique_ptr<OutputStream>& stream) {
    return dynamic_cast<pulse::PulseOutputStream*>(stream.get()) != nullptr;
}

TEST(AudioOutputFactoryTest, NativeOnPipeWireUnlessPulseIsAskedFor) {
    PulseServer server({{"A", "Speakers"}}, SoundServerKind::PipeWire);
    LogCapture logs;
    LinuxAudioSystem audio;
    // No stream has been made yet, so there is no route to name.
    EXPECT_EQ(audio.outputRoute(), "");

    auto native = makeStream(audio);
    EXPECT_TRUE(isNative(native));
    EXPECT_EQ(audio.outputRoute(), "native PipeWire stream");
    // Bound through the device list (pipewire-pulse's sinks, named as the nodes).
    EXPECT_EQ(statusCode(native->setDevice("A")), 0);
    EXPECT_EQ(statusCode(native->setDevice("no-such-sink")), ENOENT);
    // The PulseAudio back end alone makes libpulse streams, on PipeWire too.
    pulse::PulseAudioSystem devicesOnly;
    EXPECT_TRUE(isLibpulse(makeStream(devicesOnly)));

    // Set after the audio system was built and had already made a native stream, so the choice has
    // to be made anew at each creation.
    ScopedVariable pulse("CLATTERLY_AUDIO_BACKEND", "pulse");
    EXPECT_TRUE(isLibpulse(makeStream(audio)));
    // A second stream on the unchanged route, which gives the count of one log line below its
    // meaning.
    EXPECT_TRUE(isLibpulse(makeStream(audio)));
    EXPECT_EQ(audio.outputRoute(), "PulseAudio stream");
    // Said once per change of route.
    EXPECT_EQ(logs.count("Audio output through native PipeWire stream"), 1u);
    EXPECT_EQ(logs.count("Audio output through PulseAudio stream"), 1u);
}

TEST(AudioOutputFactoryTest, LibpulseOnPulseAudio) {
    PulseServer server({{"A", "Speakers"}}, SoundServerKind::PulseAudio);
    LinuxAudioSystem audio;
    auto stream = makeStream(audio);
    EXPECT_TRUE(isLibpulse(stream));
    EXPECT_EQ(audio.outputRoute(), "PulseAudio stream");
    EXPECT_EQ(statusCode(stream->setDevice("A")), 0);
}

}  // namespace
}  // namespace clatterly::test
