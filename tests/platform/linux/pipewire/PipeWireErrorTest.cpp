/*
 * Checks how errno values become an Error with readable text, and how pipeWireStatus turns zero
 * into success and ETIMEDOUT into a failure.
 */
#include "platform/linux/pipewire/PipeWireError.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace clatterly::pipewire {
namespace {

TEST(PipeWireError, AnErrnoValueComesWithItsTextAndWhatPipeWireSaid) {
    struct Case {
        Error error;
        Error expected;
    };
    // The texts are the C library's own for each errno value; a detail, when given, follows after
    // a colon.
    const Case cases[] = {
        {pipeWireError(ENOENT), {"PipeWire", ENOENT, "No such file or directory"}},
        {pipeWireError(ECONNREFUSED), {"PipeWire", ECONNREFUSED, "Connection refused"}},
        {pipeWireError(EIO, "no target node available"),
         {"PipeWire", EIO, "Input/output error: no target node available"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error, c.expected) << c.error.describe();
    }
    EXPECT_TRUE(pipeWireStatus(0));
    const Status failed = pipeWireStatus(ETIMEDOUT);
    // Must stop the test here, as error() is read next.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Connection timed out");
}

}  // namespace
}  // namespace clatterly::pipewire
