/*
 * Checks how system error codes become the project's Error, and how Result and Status carry either
 * a success or such an error. The table compares whole errors, so domain, code and text must all
 * match. The second test moves a value out and reads errors back.
 */
#include "base/Result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <system_error>

namespace clatterly {
namespace {

TEST(Error, SystemErrorsCarryTheSystemsTextInTheErrnoDomain) {
    struct Case {
        const char* what;
        Error error;
        Error expected;
    };
    // Codes of the generic and the system category must both land in the "errno" domain, while a
    // foreign category keeps its own name, code and message. Context goes in front of the system's
    // text, joined by a colon and a space.
    const Case cases[] = {
        {"errno", systemError(ENOENT), {"errno", ENOENT, "No such file or directory"}},
        {"errno with context",
         systemError(EACCES, "cannot open '/x'"),
         {"errno", EACCES, "cannot open '/x': Permission denied"}},
        {"filesystem code",
         systemError(std::make_error_code(std::errc::no_space_on_device)),
         {"errno", ENOSPC, "No space left on device"}},
        {"system category",
         systemError(std::error_code(EEXIST, std::system_category()), "mkdir"),
         {"errno", EEXIST, "mkdir: File exists"}},
        {"another category",
         systemError(std::make_error_code(std::future_errc::no_state)),
         {"future", static_cast<int>(std::future_errc::no_state),
          std::make_error_code(std::future_errc::no_state).message()}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error, c.expected) << c.what << ": " << c.error.describe();
    }
    EXPECT_EQ(systemError(ENOENT).describe(), "No such file or directory (errno 2)");
}

TEST(Result, HoldsAValueOrAnError) {
    // A unique_ptr cannot be copied, so this compiles only if the value is moved in and, through
    // the rvalue value() below, moved out again.
    Result<std::unique_ptr<int>> value(std::make_unique<int>(7));
    ASSERT_TRUE(value);
    EXPECT_EQ(**value, 7);
    std::unique_ptr<int> taken = std::move(value).value();
    EXPECT_EQ(*taken, 7);

    const Result<int> failed(Error{"Test", 3, "three"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (Error{"Test", 3, "three"}));

    // A status: `{}` succeeds, an error fails.
    const Status succeeded = {};
    EXPECT_TRUE(succeeded.ok());
    const Status refused = systemError(EPERM);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EPERM);
}

}  // namespace
}  // namespace clatterly
