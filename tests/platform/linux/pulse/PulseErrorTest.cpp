/*
 * Checks how libpulse result codes become errors: pulseError pairs a code with its text, and
 * pulseStatus gives success for zero and a failure carrying that error for a timeout.
 */
#include "platform/linux/pulse/PulseError.h"

#include <pulse/def.h>

#include <gtest/gtest.h>

namespace clatterly::pulse {
namespace {

TEST(PulseError, ACodeComesWithLibpulsesText) {
    struct Case {
        int code;
        const char* message;
    };
    for (const Case& c :
         {Case{PA_ERR_CONNECTIONREFUSED, "Connection refused"}, Case{PA_ERR_TIMEOUT, "Timeout"},
          Case{PA_ERR_NOENTITY, "No such entity"}, Case{PA_ERR_INVALID, "Invalid argument"}}) {
        const Error error = pulseError(c.code);
        EXPECT_EQ(error, (Error{"PulseAudio", c.code, c.message})) << error.describe();
    }
    // A code libpulse does not know still reads as an error, not as nothing.
    EXPECT_FALSE(pulseError(PA_ERR_MAX + 40).message.empty());

    EXPECT_TRUE(pulseStatus(0));
    const Status failed = pulseStatus(PA_ERR_TIMEOUT);
    // Ends the test if the status is a success, since error() below needs a failure to read.
    ASSERT_FALSE(failed);
    // The code is taken from the constant, so only the wording and layout are spelled out.
    EXPECT_EQ(failed.error().describe(),
              "Timeout (PulseAudio " + std::to_string(PA_ERR_TIMEOUT) + ")");
}

}  // namespace
}  // namespace clatterly::pulse
