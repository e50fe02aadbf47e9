/*
 * Checks that assertMainThread returns on the dispatcher's own thread and, in debug builds, ends
 * the process from another one.
 */
#include "base/MainThread.h"

#include "base/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <thread>

namespace clatterly {
namespace {

TEST(MainThreadDeathTest, DebugBuildsStopACallFromAnotherThreadAndNameTheCaller) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds leave the check out";
#else
    // The threadsafe style runs the child as a fresh process, not a bare fork, since the statement
    // starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ManualDispatcher dispatcher;  // this thread is its main thread
    assertMainThread(dispatcher);
    EXPECT_DEATH(std::thread([&] { assertMainThread(dispatcher); }).join(),
                 "MainThreadTest.cpp:[0-9]+: .* must run on the main thread");
#endif
}

}  // namespace
}  // namespace clatterly
