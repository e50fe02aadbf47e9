#pragma once

#include "base/Dispatcher.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace clatterly {

// A dispatcher for tests. Nothing runs by itself: `drain()` runs the work that is due now
// (main queue and pool queues alike, in submission order), `advance(seconds)` moves the
// virtual clock forward and runs every piece of due work in deadline order as the clock
// passes it. The thread that created the dispatcher counts as the main thread.
// Work may be submitted from any thread; it runs on the thread that drains.
class ManualDispatcher final : public Dispatcher {
  public:
    ManualDispatcher();
    ~ManualDispatcher() override;

    void async(Queue queue, Task task) override;
    void asyncAfter(Queue queue, double seconds, Task task) override;
    void syncMain(Task task) override;
    bool isMainThread() const override;
    std::shared_ptr<Timer> makeTimer(Queue queue, double delaySeconds, double repeatSeconds,
                                     Task handler) override;
    double now() const override;

    // Runs all work due at the current virtual time, including work that this work adds.
    // Returns how many tasks ran.
    size_t drain();

    // Moves the clock forward by `seconds`, running due work in deadline order (ties in
    // submission order), then drains what is due at the final time.
    size_t advance(double seconds);

    // Deadlines of the pending work, in order, relative to now; for assertions.
    std::vector<double> pendingDelays() const;
    size_t pendingCount() const;

    // How many tasks were submitted to each queue so far.
    size_t submittedCount(Queue queue) const;

  private:
    struct Item;
    class ManualTimer;

    bool runNextDueAt(double time);
    void schedule(Queue queue, double deadline, Task task);

    mutable std::mutex mutex_;
    // Ordered by deadline, then by submission: the next due item is always the first.
    std::map<std::pair<double, uint64_t>, Item> items_;
    double now_ = 0;
    uint64_t nextSequence_ = 0;
    size_t submitted_[4] = {};
    std::thread::id mainThread_;
};

}  // namespace clatterly
