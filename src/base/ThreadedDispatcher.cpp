/*
 * Runs main-queue work on the main loop, other work on a fixed set of pool threads, and delayed
 * work through one timer thread. Delayed items sit in a heap with the earliest deadline in front;
 * the timer thread sleeps until that one is due and then hands it to async, which queues it like
 * any other task. The heap and the pool queues have separate mutexes, and neither is held while a
 * task runs. RunLoop has a queue of its own and runs its tasks on the thread that calls run or
 * runPending.
 */
#include "base/ThreadedDispatcher.h"

#include "base/ThreadName.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>

namespace clatterly {

namespace {

// The longest single sleep of the timer thread. A deadline further away is waited for in
// slices: a wait of 1e10 s or more cannot be expressed in the clock's nanoseconds at all.
constexpr double kLongestWaitSeconds = 3600;

// Timers below this many pending items are never swept for cancelled ones.
constexpr size_t kMinimumPurgeThreshold = 64;

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The index is also the rank: workerLoop scans from 0, so lower numbers are served first.
int poolIndex(Queue queue) {
    switch (queue) {
        case Queue::UserInteractive:
            return 0;
        case Queue::Utility:
            return 1;
        default:
            return 2;
    }
}

}  // namespace

class ThreadedDispatcher::ThreadedTimer final : public Timer {
  public:
    ThreadedTimer(double repeat, Task handler) : repeat_(repeat), handler_(std::move(handler)) {}

    void cancel() override { cancelled_ = true; }
    bool isCancelled() const override { return cancelled_; }

    static void arm(ThreadedDispatcher& owner, Queue queue, std::shared_ptr<ThreadedTimer> timer,
                    double delay) {
        // The timer goes along as an argument besides the captured copy, so that schedule and
        // timerLoop can see it was cancelled without running the task.
        owner.schedule(
            queue, delay,
            [&owner, queue, timer] {
                if (timer->cancelled_) {
                    return;
                }
                if (timer->repeat_ > 0) {
                    // Re-armed before the handler runs, so a cancel from inside the handler also
                    // stops the next round.
                    arm(owner, queue, timer, timer->repeat_);
                }
                timer->handler_();
            },
            timer);
    }

  private:
    double repeat_;
    Task handler_;
    std::atomic<bool> cancelled_{false};
};

ThreadedDispatcher::ThreadedDispatcher(MainLoop& mainLoop, unsigned poolThreads)
    : mainLoop_(mainLoop) {
    for (unsigned i = 0; i < poolThreads; ++i) {
        workers_.emplace_back([this] { workerLoop(); });
    }
    timerThread_ = std::thread([this] { timerLoop(); });
}

ThreadedDispatcher::~ThreadedDispatcher() {
    {
        std::lock_guard lock(timerMutex_);
        timerStopping_ = true;
    }
    timerCondition_.notify_all();
    // The timer thread ends first because it hands due work to the pool; delayed items still
    // waiting are dropped.
    timerThread_.join();
    {
        std::lock_guard lock(poolMutex_);
        // Workers finish the task they are running and leave the queued ones unrun.
        stopping_ = true;
    }
    poolCondition_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
}

void ThreadedDispatcher::async(Queue queue, Task task) {
    if (queue == Queue::Main) {
        mainLoop_.post(std::move(task));
        return;
    }
    {
        std::lock_guard lock(poolMutex_);
        poolQueues_[poolIndex(queue)].push_back(std::move(task));
    }
    poolCondition_.notify_one();
}

void ThreadedDispatcher::asyncAfter(Queue queue, double seconds, Task task) {
    schedule(queue, seconds, std::move(task), nullptr);
}

void ThreadedDispatcher::schedule(Queue queue, double seconds, Task task,
                                  std::shared_ptr<ThreadedTimer> timer) {
    // Not above 0 covers NaN as well: such work is due now.
    if (!(seconds > 0)) {
        async(queue, std::move(task));
        return;
    }
    // An infinite deadline is kept and never comes due.
    const double deadline = now() + seconds;
    std::vector<Delayed> dropped;
    bool earliest = false;
    {
        std::lock_guard lock(timerMutex_);
        if (delayed_.size() >= purgeThreshold_) {
            // Re-arming the idle timer on every key press cancels the previous one; with a
            // long timeout the cancelled ones would otherwise stay queued until their deadline.
            auto cancelled = std::partition(delayed_.begin(), delayed_.end(), [](const Delayed& d) {
                return !d.timer || !d.timer->isCancelled();
            });
            std::move(cancelled, delayed_.end(), std::back_inserter(dropped));
            delayed_.erase(cancelled, delayed_.end());
            // Partitioning breaks the heap order, so it is rebuilt.
            std::make_heap(delayed_.begin(), delayed_.end(), std::greater<>{});
            // Doubling spreads the cost of a sweep over many insertions: 100 items left put the
            // next sweep at 200, 10 left put it at 64.
            purgeThreshold_ = std::max(kMinimumPurgeThreshold, 2 * delayed_.size());
        }
        earliest = delayed_.empty() || deadline < delayed_.front().deadline;
        delayed_.push_back(
            Delayed{deadline, nextSequence_++, queue, std::move(task), std::move(timer)});
        std::push_heap(delayed_.begin(), delayed_.end(), std::greater<>{});
    }
    // Only a new earliest deadline changes how long the timer thread sleeps; re-arming the
    // idle timer on every key press must not wake it each time.
    if (earliest) {
        timerCondition_.notify_one();
    }
    // `dropped` goes away here, outside the lock: its tasks may own objects whose
    // destructors schedule work themselves.
}

void ThreadedDispatcher::syncMain(Task task) {
    // Posting and then waiting on the main thread itself would never end, so the task runs inline
    // there.
    if (mainLoop_.isCurrentThread()) {
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    mainLoop_.post([&task, &done] {
        task();
        done.set_value();
    });
    // The wait lasts until the main loop gets to the task, so the caller must not hold a lock that
    // main-thread work needs.
    finished.wait();
}

bool ThreadedDispatcher::isMainThread() const {
    return mainLoop_.isCurrentThread();
}

std::shared_ptr<Timer> ThreadedDispatcher::makeTimer(Queue queue, double delaySeconds,
                                                     double repeatSeconds, Task handler) {
    auto timer = std::make_shared<ThreadedTimer>(repeatSeconds, std::move(handler));
    ThreadedTimer::arm(*this, queue, timer, delaySeconds);
    return timer;
}

double ThreadedDispatcher::now() const {
    return monotonicSeconds();
}

size_t ThreadedDispatcher::pendingCount() const {
    std::lock_guard lock(timerMutex_);
    return delayed_.size();
}

void ThreadedDispatcher::workerLoop() {
    setCurrentThreadName("clatterly-pool");
    for (;;) {
        Task task;
        {
            std::unique_lock lock(poolMutex_);
            poolCondition_.wait(lock, [this] {
                return stopping_ || !poolQueues_[0].empty() || !poolQueues_[1].empty() ||
                       !poolQueues_[2].empty();
            });
            if (stopping_) {
                return;
            }
            for (auto& queue : poolQueues_) {
                if (!queue.empty()) {
                    task = std::move(queue.front());
                    queue.pop_front();
                    break;
                }
            }
        }
        task();
    }
}

void ThreadedDispatcher::timerLoop() {
    setCurrentThreadName("clatterly-timer");
    std::unique_lock lock(timerMutex_);
    while (!timerStopping_) {
        if (delayed_.empty()) {
            timerCondition_.wait(lock);
            continue;
        }
        const Delayed& next = delayed_.front();
        // A cancelled item at the front is removed at once, before its deadline; one further back
        // stays until it reaches the front or a sweep takes it.
        const bool cancelled = next.timer && next.timer->isCancelled();
        const double wait = next.deadline - now();
        if (!cancelled && wait > 0) {
            // The wait releases the lock and the heap may change meanwhile, so the loop starts
            // over and reads the front again. An item 5400 seconds away is waited for in slices of
            // 3600 and 1800.
            timerCondition_.wait_for(
                lock, std::chrono::duration<double>(std::min(wait, kLongestWaitSeconds)));
            continue;
        }
        std::pop_heap(delayed_.begin(), delayed_.end(), std::greater<>{});
        Delayed due = std::move(delayed_.back());
        delayed_.pop_back();
        lock.unlock();
        if (!cancelled) {
            async(due.queue, std::move(due.task));
        }
        // Destroys what a cancelled item still holds before the lock is taken again, since a
        // destructor there may call schedule.
        due = {};
        lock.lock();
    }
}

void RunLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    condition_.notify_one();
}

bool RunLoop::isCurrentThread() const {
    std::lock_guard lock(mutex_);
    return thread_ == std::this_thread::get_id();
}

void RunLoop::run() {
    std::unique_lock lock(mutex_);
    thread_ = std::this_thread::get_id();
    quitting_ = false;
    for (;;) {
        condition_.wait(lock, [this] { return quitting_ || !tasks_.empty(); });
        // Checked before the queue, so tasks that have not started when quit is called stay
        // queued.
        if (quitting_) {
            return;
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        // Unlocked while the task runs, so that it can call post or quit, which take the same
        // mutex.
        lock.unlock();
        task();
        lock.lock();
    }
}

void RunLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    condition_.notify_all();
}

void RunLoop::runPending() {
    std::deque<Task> batch;
    {
        std::lock_guard lock(mutex_);
        thread_ = std::this_thread::get_id();
        // Only the tasks present now run in this call; one that posts itself again waits for the
        // next call, so the batch stays finite.
        batch.swap(tasks_);
    }
    for (auto& task : batch) {
        task();
    }
}

}  // namespace clatterly
