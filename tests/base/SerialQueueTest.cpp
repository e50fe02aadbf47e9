#include "base/SerialQueue.h"
#include "base/ThreadedDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace clatterly {
namespace {

// On a pool of four threads, tasks still run one at a time and in order; going away drops
// what has not started and waits for the running task, which sees the stop flag.
TEST(SerialQueue, RunsOneTaskAtATimeInOrderAndStopsTheRunningOneWhenDestroyed) {
    RunLoop mainLoop;
    ThreadedDispatcher dispatcher(mainLoop, 4);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> allDone;
    {
        SerialQueue queue(dispatcher);
        for (int i = 0; i < 50; ++i) {
            queue.async([&, i] {
                if (running.fetch_add(1) != 0) {
                    overlapped = true;
                }
                std::this_thread::yield();
                {
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                }
                running.fetch_sub(1);
                if (i == 49) {
                    allDone.set_value();
                }
            });
        }
        allDone.get_future().wait();
    }
    EXPECT_FALSE(overlapped.load());
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) {
        expected[static_cast<size_t>(i)] = i;
    }
    EXPECT_EQ(order, expected);

    std::promise<void> started;
    std::atomic<bool> sawStop{false};
    std::atomic<bool> laterRan{false};
    {
        SerialQueue queue(dispatcher);
        const auto stop = queue.stopFlag();
        queue.async([&started, &sawStop, stop] {
            started.set_value();
            while (!stop->load()) {
                std::this_thread::yield();
            }
            sawStop = true;
        });
        queue.async([&laterRan] { laterRan = true; });
        started.get_future().wait();
    }
    EXPECT_TRUE(sawStop.load());
    EXPECT_FALSE(laterRan.load());
}

}  // namespace
}  // namespace clatterly
