/*
 * Keeps tasks from async, asyncAfter and timers in one map ordered by virtual deadline and runs
 * them on the thread that calls drain or advance. Both go through runNextDueAt, which takes out
 * the first due item, moves the clock to its deadline and runs it. The mutex guards the map, the
 * clock and the counters but is not held while a task runs, so tasks may submit more work.
 */
#include "base/ManualDispatcher.h"

#include <algorithm>
#include <atomic>

namespace clatterly {

struct ManualDispatcher::Item {
    Queue queue;
    Task task;
};

// A pending timer item holds its timer strongly, as a scheduled timer source stays alive
// while it is armed; cancelling makes the pending item a no-op.
class ManualDispatcher::ManualTimer final : public Timer {
  public:
    ManualTimer(double repeat, Task handler) : repeat_(repeat), handler_(std::move(handler)) {}

    void cancel() override { cancelled_ = true; }
    bool isCancelled() const override { return cancelled_; }

    static void arm(ManualDispatcher& owner, Queue queue, std::shared_ptr<ManualTimer> timer,
                    double delay) {
        owner.schedule(queue, owner.now() + std::max(0.0, delay),
                       [&owner, queue, timer] { fire(owner, queue, timer); });
    }

  private:
    static void fire(ManualDispatcher& owner, Queue queue, const std::shared_ptr<ManualTimer>& t) {
        if (t->cancelled_) {
            return;
        }
        // The next round is armed before the handler runs, so the handler can cancel the timer and
        // turn that round into a no-op. The clock stands at this round's deadline, so a timer made
        // at 0 with delay 1 and repeat 2 fires at 1, 3 and 5.
        if (t->repeat_ > 0) {
            arm(owner, queue, t, t->repeat_);
        }
        t->handler_();
    }

    double repeat_;
    Task handler_;
    std::atomic<bool> cancelled_{false};
};

ManualDispatcher::ManualDispatcher() : mainThread_(std::this_thread::get_id()) {}

ManualDispatcher::~ManualDispatcher() = default;

void ManualDispatcher::schedule(Queue queue, double deadline, Task task) {
    std::lock_guard lock(mutex_);
    submitted_[static_cast<int>(queue)]++;
    // The sequence number keeps keys unique, so emplace never drops a task and equal deadlines run
    // in submission order.
    items_.emplace(std::pair(deadline, nextSequence_++), Item{queue, std::move(task)});
}

void ManualDispatcher::async(Queue queue, Task task) {
    schedule(queue, now(), std::move(task));
}

void ManualDispatcher::asyncAfter(Queue queue, double seconds, Task task) {
    schedule(queue, now() + std::max(0.0, seconds), std::move(task));
}

void ManualDispatcher::syncMain(Task task) {
    // Tests drive everything from one thread, which plays the main thread; a "sync" hop
    // from another test thread runs inline as well, which keeps tests deterministic.
    task();
}

bool ManualDispatcher::isMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

std::shared_ptr<Timer> ManualDispatcher::makeTimer(Queue queue, double delaySeconds,
                                                   double repeatSeconds, Task handler) {
    auto timer = std::make_shared<ManualTimer>(repeatSeconds, std::move(handler));
    ManualTimer::arm(*this, queue, timer, delaySeconds);
    return timer;
}

double ManualDispatcher::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualDispatcher::runNextDueAt(double time) {
    Task task;
    {
        std::lock_guard lock(mutex_);
        const auto next = items_.begin();
        if (next == items_.end() || next->first.first > time) {
            return false;
        }
        // The clock does not step back for an item whose deadline has already passed.
        now_ = std::max(now_, next->first.first);
        task = std::move(next->second.task);
        items_.erase(next);
    }
    task();
    return true;
}

size_t ManualDispatcher::drain() {
    size_t ran = 0;
    while (runNextDueAt(now())) {
        ++ran;
    }
    return ran;
}

size_t ManualDispatcher::advance(double seconds) {
    const double target = now() + std::max(0.0, seconds);
    size_t ran = 0;
    // From 2, advance(3) has target 5: work due at 3 and 5 runs, with the clock at those times,
    // and work due at 6 stays. The map is looked at again each round, so work added on the way
    // runs too if it is due by 5.
    while (runNextDueAt(target)) {
        ++ran;
    }
    std::lock_guard lock(mutex_);
    now_ = target;
    return ran;
}

std::vector<double> ManualDispatcher::pendingDelays() const {
    std::lock_guard lock(mutex_);
    std::vector<double> delays;
    for (const auto& [key, item] : items_) {
        delays.push_back(key.first - now_);
    }
    return delays;
}

size_t ManualDispatcher::pendingCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

size_t ManualDispatcher::submittedCount(Queue queue) const {
    std::lock_guard lock(mutex_);
    return submitted_[static_cast<int>(queue)];
}

}  // namespace clatterly
