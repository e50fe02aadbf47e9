/*
 * Checks the two dispatchers against the same expectations: delayed work runs by deadline,
 * cancelled timers stay silent and extreme delays do no harm. The manual one runs work only inside
 * drain() and advance(), so its tests can state exact counts and order. The threaded one uses a
 * run loop for main work and a pool for the rest, so its tests wait on promises and must destroy
 * the dispatcher before the loop and the captured variables go away.
 */
#include "base/ManualDispatcher.h"
#include "base/ThreadedDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <vector>

namespace clatterly {
namespace {

TEST(ManualDispatcher, RunsDelayedWorkInDeadlineOrderAsTheClockPasses) {
    ManualDispatcher dispatcher;
    std::vector<std::string> ran;
    dispatcher.asyncAfter(Queue::Main, 4, [&] { ran.push_back("4s"); });
    dispatcher.asyncAfter(Queue::Utility, 1, [&] { ran.push_back("1s"); });
    dispatcher.asyncAfter(Queue::Main, 2, [&] {
        ran.push_back("2s");
        // Work added while advancing runs when the clock reaches it.
        dispatcher.asyncAfter(Queue::Main, 1, [&] { ran.push_back("2s+1s"); });
    });
    // Has the same deadline as the "2s" task above; equal deadlines run in the order they were
    // added.
    dispatcher.asyncAfter(Queue::Main, 2, [&] { ran.push_back("2s second"); });
    dispatcher.asyncMain([&] { ran.push_back("now"); });

    // Four tasks are due by 2.5: "now" at 0, "1s" at 1 and the two at 2. "2s+1s" was added at 2
    // with a delay of 1, so it is left for the next advance.
    EXPECT_EQ(dispatcher.advance(2.5), 4u);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "1s", "2s", "2s second"}));
    // The clock stops at the requested time, not at the last deadline it passed, which was 2.
    EXPECT_DOUBLE_EQ(dispatcher.now(), 2.5);

    dispatcher.advance(10);
    EXPECT_EQ(ran.back(), "4s");
    EXPECT_EQ(ran[4], "2s+1s");
    EXPECT_EQ(dispatcher.pendingCount(), 0u);
}

TEST(ManualDispatcher, NothingRunsUntilDrainedOrAdvanced) {
    ManualDispatcher dispatcher;
    int runs = 0;
    dispatcher.asyncMain([&] { ++runs; });
    dispatcher.async(Queue::UserInteractive, [&] { ++runs; });
    dispatcher.asyncAfter(Queue::Main, 0.5, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    // Drain runs what is due now and leaves the clock alone, so the task delayed by 0.5 is not
    // counted.
    EXPECT_EQ(dispatcher.drain(), 2u);
    EXPECT_EQ(runs, 2);
    dispatcher.advance(0.4);
    EXPECT_EQ(runs, 2);
    // 0.4 + 0.1 reaches the deadline of 0.5 exactly, and that is enough for the task to run.
    dispatcher.advance(0.1);
    EXPECT_EQ(runs, 3);
}

TEST(ManualDispatcher, CancelledTimersNeverFireAndRepeatingTimersRepeat) {
    ManualDispatcher dispatcher;
    int oneShot = 0;
    int repeating = 0;
    // The third argument is the repeat interval; 0 makes a timer that fires once.
    auto cancelled = dispatcher.makeTimer(Queue::Utility, 10, 0, [&] { ++oneShot; });
    auto kept = dispatcher.makeTimer(Queue::Utility, 10, 0, [&] { ++oneShot; });
    // Declared before it is assigned because the handler captures it by reference. The handler
    // runs only during advance(), when the timer is already stored.
    std::shared_ptr<Timer> tick;
    tick = dispatcher.makeTimer(Queue::Main, 1, 1, [&] {
        if (++repeating == 3) {
            tick->cancel();  // cancelling from inside the handler stops it
        }
    });
    cancelled->cancel();

    dispatcher.advance(9.9);
    EXPECT_EQ(oneShot, 0);
    // It fired at 1, 2 and 3 and then cancelled itself; otherwise 9.9 seconds would have given
    // nine runs.
    EXPECT_EQ(repeating, 3);
    dispatcher.advance(0.1);
    EXPECT_EQ(oneShot, 1);
    dispatcher.advance(100);
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(repeating, 3);
    EXPECT_TRUE(cancelled->isCancelled());
    // A timer that has fired does not count as cancelled.
    EXPECT_FALSE(kept->isCancelled());
}

TEST(ManualDispatcher, AcceptsAnyDelay) {
    ManualDispatcher dispatcher;
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::string> ran;
    for (const auto& [name, delay] : std::vector<std::pair<std::string, double>>{
             {"nan", std::nan("")}, {"-1", -1}, {"1e10", 1e10}, {"1e308", 1e308}, {"inf", inf}}) {
        // The name is copied into the task, which runs after this loop's variables are gone.
        dispatcher.asyncAfter(Queue::Utility, delay, [&ran, name = name] { ran.push_back(name); });
        // The returned handle is dropped, yet the timer is expected to fire: letting go of it does
        // not cancel.
        dispatcher.makeTimer(Queue::Utility, delay, 0,
                             [&ran, name = name] { ran.push_back("timer " + name); });
    }
    dispatcher.drain();
    // NaN and negative delays count as due at once.
    EXPECT_EQ(ran, (std::vector<std::string>{"nan", "timer nan", "-1", "timer -1"}));
    dispatcher.advance(1e10);
    EXPECT_EQ(ran.size(), 6u);
    dispatcher.advance(1e308);
    // Adding 1e10 to 1e308 changes nothing in double precision, so the clock lands on the 1e308
    // deadline and that pair runs too.
    EXPECT_EQ(ran.size(), 8u);
    // An infinite delay never comes due on a finite clock.
    EXPECT_EQ(dispatcher.pendingDelays(), (std::vector<double>{inf, inf}));
}

TEST(ThreadedDispatcher, RunsMainWorkOnTheLoopAndPoolWorkElsewhere) {
    RunLoop loop;
    std::promise<std::thread::id> loopThread;
    std::thread mainThread([&] {
        loop.post([&] { loopThread.set_value(std::this_thread::get_id()); });
        loop.run();
    });
    // Waiting for the id also ensures that the loop is running before any work is sent to it.
    const auto mainId = loopThread.get_future().get();
    {
        ThreadedDispatcher dispatcher(loop, 2);

        std::promise<bool> onMain;
        dispatcher.asyncMain([&] { onMain.set_value(dispatcher.isMainThread()); });
        EXPECT_TRUE(onMain.get_future().get());

        std::promise<std::thread::id> pool;
        dispatcher.async(Queue::UserInteractive,
                         [&] { pool.set_value(std::this_thread::get_id()); });
        const auto poolId = pool.get_future().get();
        EXPECT_NE(poolId, mainId);

        // syncMain from another thread waits for the main loop to run the task.
        std::atomic<bool> ranOnMain{false};
        // The flag is read right after the call with no other wait, so syncMain must not return
        // before the task has run.
        dispatcher.syncMain([&] { ranOnMain = std::this_thread::get_id() == mainId; });
        EXPECT_TRUE(ranOnMain);

        // Delayed work and timers arrive; a cancelled timer does not.
        std::promise<void> delayed;
        dispatcher.asyncAfter(Queue::Utility, 0.01, [&] { delayed.set_value(); });
        std::atomic<int> cancelledRuns{0};
        auto timer = dispatcher.makeTimer(Queue::Utility, 0.05, 0, [&] { ++cancelledRuns; });
        timer->cancel();
        std::promise<void> fired;
        // Due at 0.1, after the cancelled timer's 0.05, so waiting for this one gives a wrongly
        // kept timer time to show itself.
        auto kept = dispatcher.makeTimer(Queue::Utility, 0.1, 0, [&] { fired.set_value(); });
        delayed.get_future().wait();
        fired.get_future().wait();
        EXPECT_EQ(cancelledRuns, 0);
    }
    // Only after the dispatcher is gone; run() has to return before the thread can be joined.
    loop.quit();
    mainThread.join();
}

// A deadline no clock can represent (1e10 s is beyond the nanosecond clock's range) must
// neither spin the timer thread nor delay nearer work, and re-arming a long timer on every
// key press must not pile up cancelled timers.
TEST(ThreadedDispatcher, AcceptsAnyDelayAndSweepsCancelledTimers) {
    // This loop is never run, which is enough here because the work goes to the Utility and
    // Background queues only.
    RunLoop loop;
    const double inf = std::numeric_limits<double>::infinity();
    // Lives outside the block so that it outlasts the dispatcher's threads and can be checked
    // after them.
    std::atomic<int> farRuns{0};
    {
        ThreadedDispatcher dispatcher(loop, 2);
        for (double delay : {1e10, 1e308, inf}) {
            dispatcher.asyncAfter(Queue::Utility, delay, [&] { ++farRuns; });
        }
        std::promise<void> now;
        std::promise<void> negative;
        std::promise<void> soon;
        dispatcher.asyncAfter(Queue::Utility, std::nan(""), [&] { now.set_value(); });
        dispatcher.asyncAfter(Queue::Background, -5, [&] { negative.set_value(); });
        dispatcher.asyncAfter(Queue::Utility, 0.01, [&] { soon.set_value(); });
        // The far deadlines were added first, so these waits end only if nearer work overtakes
        // them.
        now.get_future().wait();
        negative.get_future().wait();
        soon.get_future().wait();

        std::shared_ptr<Timer> idle;
        for (int press = 0; press < 10000; ++press) {
            if (idle) {
                idle->cancel();
            }
            idle = dispatcher.makeTimer(Queue::Utility, 1e10, 0, [&] { ++farRuns; });
        }
        // 9999 of the 10000 timers are cancelled, leaving one live timer and the three far tasks.
        // The limit of 200 leaves room for cancelled ones not yet swept.
        EXPECT_LT(dispatcher.pendingCount(), 200u);
        // Destruction with far deadlines pending returns at once.
    }
    // Pending far work is dropped on destruction, not run early.
    EXPECT_EQ(farRuns, 0);
}

}  // namespace
}  // namespace clatterly
