#pragma once

#include "base/Dispatcher.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace clatterly {

// The thread that runs main-queue work: the Qt event loop in the application, a
// RunLoop in tests and tools. `post` may be called from any thread.
class MainLoop {
  public:
    virtual ~MainLoop() = default;
    virtual void post(Task task) = 0;
    virtual bool isCurrentThread() const = 0;
};

// The production dispatcher: main-queue work goes to the MainLoop, the three global
// queues share a small pool of named threads that serves higher qualities first, and one
// timer thread releases delayed work to its queue when its deadline passes. Any delay is
// accepted: none, a negative one or NaN runs at once, one too long for any clock (up to
// infinity) simply never comes due; cancelled timers do not pile up while they wait.
class ThreadedDispatcher final : public Dispatcher {
  public:
    explicit ThreadedDispatcher(MainLoop& mainLoop, unsigned poolThreads = 4);
    ~ThreadedDispatcher() override;

    ThreadedDispatcher(const ThreadedDispatcher&) = delete;
    ThreadedDispatcher& operator=(const ThreadedDispatcher&) = delete;

    void async(Queue queue, Task task) override;
    void asyncAfter(Queue queue, double seconds, Task task) override;
    void syncMain(Task task) override;
    bool isMainThread() const override;
    std::shared_ptr<Timer> makeTimer(Queue queue, double delaySeconds, double repeatSeconds,
                                     Task handler) override;
    double now() const override;

    // Delayed work still waiting for its deadline, cancelled timers not yet swept included.
    size_t pendingCount() const;

  private:
    class ThreadedTimer;
    struct Delayed {
        double deadline;
        uint64_t sequence;
        Queue queue;
        Task task;
        // Set for a timer's firing, so a cancelled one can be dropped before it is due.
        std::shared_ptr<ThreadedTimer> timer;
        bool operator>(const Delayed& other) const {
            return deadline > other.deadline ||
                   (deadline == other.deadline && sequence > other.sequence);
        }
    };

    void schedule(Queue queue, double seconds, Task task, std::shared_ptr<ThreadedTimer> timer);
    void dropCancelledTimersLocked();
    void workerLoop();
    void timerLoop();

    MainLoop& mainLoop_;

    std::mutex poolMutex_;
    std::condition_variable poolCondition_;
    std::deque<Task> poolQueues_[3];
    bool stopping_ = false;
    std::vector<std::thread> workers_;

    mutable std::mutex timerMutex_;
    std::condition_variable timerCondition_;
    // A min-heap on (deadline, sequence).
    std::vector<Delayed> delayed_;
    size_t purgeThreshold_ = 64;
    uint64_t nextSequence_ = 0;
    bool timerStopping_ = false;
    std::thread timerThread_;
};

// A minimal main loop: runs posted work on the thread that calls run() until quit().
class RunLoop final : public MainLoop {
  public:
    void post(Task task) override;
    bool isCurrentThread() const override;

    // Runs posted work until quit() is called. Work posted before run() runs first.
    void run();
    void quit();

    // Runs the work posted so far on the calling thread, which becomes the loop's thread.
    void runPending();

  private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<Task> tasks_;
    bool quitting_ = false;
    std::thread::id thread_;
};

}  // namespace clatterly
