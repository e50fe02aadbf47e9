/*
 * Drives a NotificationCenter with posts from one or several threads and checks who is called,
 * where and when. Plain observers run inside post() on the posting thread, while MainQueue
 * observers wait until the ManualDispatcher is drained. The later tests change the list of
 * observers during a post, first from inside a callback and then from a thread that races with
 * three posters.
 */
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace clatterly {
namespace {

TEST(NotificationCenter, DeliversOnThePostingThreadInOrderOfRegistration) {
    ManualDispatcher dispatcher;
    NotificationCenter center(dispatcher);
    std::vector<int> calls;
    std::thread::id seenOn;
    center.addObserver("settingsDidChange", [&] {
        calls.push_back(1);
        seenOn = std::this_thread::get_id();
    });
    center.addObserver("settingsDidChange", [&] { calls.push_back(2); });
    center.addObserver("volumeDidChange", [&] { calls.push_back(99); });

    std::thread background([&] { center.post("settingsDidChange"); });
    // The id has to be read before join(), after which the thread object no longer names a thread.
    const auto backgroundId = background.get_id();
    background.join();

    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(seenOn, backgroundId);
}

TEST(NotificationCenter, MainQueueObserversRunWhenTheMainQueueDrains) {
    ManualDispatcher dispatcher;
    NotificationCenter center(dispatcher);
    int calls = 0;
    center.addObserver(
        "mouseSoundDidChange", [&] { ++calls; }, Delivery::MainQueue);
    center.post("mouseSoundDidChange");
    EXPECT_EQ(calls, 0);
    dispatcher.drain();
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersDuringAPost) {
    ManualDispatcher dispatcher;
    NotificationCenter center(dispatcher);
    std::vector<int> calls;
    // Both tokens are declared ahead of the callbacks because the first callback reads them by
    // reference, at a time when both have been assigned.
    ObserverToken first = 0;
    ObserverToken second = 0;
    first = center.addObserver("x", [&] {
        calls.push_back(1);
        center.removeObserver(first);
        center.removeObserver(second);
        // An observer added during a post waits for the next one, so calls is {1} after the first
        // post and {1, 3} after the second.
        center.addObserver("x", [&] { calls.push_back(3); });
    });
    second = center.addObserver("x", [&] { calls.push_back(2); });

    center.post("x");
    EXPECT_EQ(calls, (std::vector<int>{1}));  // removed before its turn: not called
    center.post("x");
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

TEST(NotificationCenter, ConcurrentPostsAndRemovalsAreSafe) {
    ManualDispatcher dispatcher;
    NotificationCenter center(dispatcher);
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < 3; ++i) {
        posters.emplace_back([&] {
            while (!stop) {
                center.post("x");
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        auto counter = std::make_unique<int>(0);
        const auto token = center.addObserver("x", [&calls, p = counter.get()] {
            ++*p;
            ++calls;
        });
        center.removeObserver(token);
        // The observer never runs after removeObserver returned, so freeing is safe.
        counter.reset();
    }
    stop = true;
    for (auto& t : posters) {
        t.join();
    }
    // How many calls happen depends on timing, so no count is compared; a failure would show as a
    // crash, a hang or a sanitizer report.
    SUCCEED();
}

}  // namespace
}  // namespace clatterly
