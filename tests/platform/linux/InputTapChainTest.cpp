/*
 * Exercises the chain that hands input events to taps: their order, swallowing, the keyboard grab,
 * and removal while events are flowing. Adding a tap returns a handle that owns it, and resetting
 * the handle takes the tap out. The stress test dispatches on one thread while another adds and
 * removes taps.
 */
#include "platform/linux/InputTapChain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace clatterly {
namespace {

// The taps below ask for key presses alone, so the mouse click in the first test reaches none of
// them.
constexpr uint64_t kKeys = inputEventMaskBit(InputEventType::keyDown);

InputEvent keyDown() {
    InputEvent event;
    event.type = InputEventType::keyDown;
    return event;
}

// The listener is added before the filter but runs after it. Among listeners the order of adding
// holds, which gives filter, listener, late.
TEST(InputTapChain, FilteringTapsComeFirstAndMaySwallow) {
    auto chain = InputTapChain::create(nullptr);
    std::vector<std::string> order;
    auto listener = chain->add(kKeys, TapOptions::ListenOnly, [&](const InputEvent&) {
        order.push_back("listener");
        return TapDisposition::Swallow;  // ignored for a listener
    });
    bool swallow = false;
    auto filter = chain->add(kKeys, TapOptions::Default, [&](const InputEvent&) {
        order.push_back("filter");
        return swallow ? TapDisposition::Swallow : TapDisposition::Pass;
    });
    auto late = chain->add(kKeys, TapOptions::ListenOnly, [&](const InputEvent&) {
        order.push_back("late");
        return TapDisposition::Pass;
    });
    chain->dispatch(keyDown());
    EXPECT_EQ(order, (std::vector<std::string>{"filter", "listener", "late"}));

    order.clear();
    swallow = true;
    chain->dispatch(keyDown());
    EXPECT_EQ(order, std::vector<std::string>{"filter"});

    order.clear();
    InputEvent click;
    click.type = InputEventType::leftMouseDown;
    chain->dispatch(click);
    EXPECT_TRUE(order.empty());
}

TEST(InputTapChain, GrabFollowsTheTapsThatAskForIt) {
    int changes = 0;
    auto chain = InputTapChain::create([&] { ++changes; });
    auto a = chain->add(kKeys, TapOptions::Default, [](const InputEvent&) { return TapDisposition::Pass; });
    auto b = chain->add(kKeys, TapOptions::Default, [](const InputEvent&) { return TapDisposition::Pass; });
    a->setGrabsKeyboard(true);
    // Asking again for what is already set is no change and does not call the callback.
    a->setGrabsKeyboard(true);
    b->setGrabsKeyboard(true);
    EXPECT_TRUE(chain->wantsKeyboardGrab());
    // The grab lasts as long as one remaining tap wants it, here b.
    a.reset();
    EXPECT_TRUE(chain->wantsKeyboardGrab());
    b.reset();
    EXPECT_FALSE(chain->wantsKeyboardGrab());
    EXPECT_EQ(changes, 6);  // two adds, two grab changes, two removals
}

TEST(InputTapChainStress, RemovedTapsAreNeverCalledAgain) {
    auto chain = InputTapChain::create(nullptr);
    std::atomic<bool> running{true};
    std::thread reader([&] {
        while (running) {
            chain->dispatch(keyDown());
        }
    });

    for (int round = 0; round < 300; ++round) {
        // The handler holds its own reference to the counter, so the count can still be read after
        // the tap is gone.
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto tap = chain->add(kKeys, round % 2 ? TapOptions::Default : TapOptions::ListenOnly,
                              [calls](const InputEvent&) {
                                  calls->fetch_add(1);
                                  return TapDisposition::Pass;
                              });
        tap->setGrabsKeyboard(round % 3 == 0);
        std::this_thread::yield();
        // Once reset returns, no call may be running or still to come. A handler that was still at
        // work on the reader thread could raise the count after the load below.
        tap.reset();
        const int afterRemoval = calls->load();
        std::this_thread::yield();
        EXPECT_EQ(calls->load(), afterRemoval);
    }

    // A tap may remove itself from its own handler on the reader thread.
    std::unique_ptr<InputTap> self;
    std::atomic<bool> removed{false};
    std::mutex selfMutex;
    {
        // Held until self is assigned. Otherwise the reader could run the handler and reset an
        // empty self before the new tap is stored in it.
        std::lock_guard lock(selfMutex);
        self = chain->add(kKeys, TapOptions::Default, [&](const InputEvent&) {
            std::lock_guard inner(selfMutex);
            // The removal comes from inside the tap's own call, so it cannot wait for that call to
            // end. The handler also uses its captures afterwards and must stay alive until it
            // returns.
            self.reset();
            removed = true;
            return TapDisposition::Pass;
        });
    }
    while (!removed) {
        std::this_thread::yield();
    }
    // Has to come before join, as the reader loops until it sees false.
    running = false;
    reader.join();
    EXPECT_TRUE(chain->empty());
}

}  // namespace
}  // namespace clatterly
