/*
 * Runs a table of inputs through chooseOutputPath and compares each answer with the expected path,
 * naming the row that fails.
 */
#include "platform/linux/pipewire/OutputPath.h"

#include <gtest/gtest.h>

namespace clatterly::pipewire {
namespace {

TEST(OutputPathTest, NativeOnlyOnALocalPipeWireThatAnswers) {
    struct Case {
        const char* what;
        OutputPathInputs inputs;
        OutputPath expected;
    };
    // Apart from the PulseAudio row, each later row changes one input of the first. A server given
    // as "unix:..." or as an absolute path stays native, while "tcp:studio.local" and a bare
    // "studio.local" go to PulseAudio. The unknown value "alsa" counts as no request.
    const Case cases[] = {
        {"PipeWire", {true, std::nullopt, std::nullopt, true}, OutputPath::NativePipeWire},
        {"PulseAudio", {false, std::nullopt, std::nullopt, false}, OutputPath::PulseAudio},
        {"asked for pulse", {true, "pulse", std::nullopt, true}, OutputPath::PulseAudio},
        {"unknown value", {true, "alsa", std::nullopt, true}, OutputPath::NativePipeWire},
        {"local socket",
         {true, std::nullopt, "unix:/run/user/1/pulse/native", true},
         OutputPath::NativePipeWire},
        {"socket path",
         {true, std::nullopt, "/run/user/1/pulse/native", true},
         OutputPath::NativePipeWire},
        {"remote server", {true, std::nullopt, "tcp:studio.local", true}, OutputPath::PulseAudio},
        {"host name", {true, std::nullopt, "studio.local", true}, OutputPath::PulseAudio},
        {"daemon unreachable", {true, std::nullopt, std::nullopt, false}, OutputPath::PulseAudio},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseOutputPath(c.inputs), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace clatterly::pipewire
