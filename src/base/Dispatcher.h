#pragma once

#include <functional>
#include <memory>

namespace clatterly {

using Task = std::function<void()>;

// The queues work can be sent to. Main is the application's event loop thread; the
// other three are served by a small shared pool, higher qualities first.
enum class Queue { Main, UserInteractive, Utility, Background };

// A one-shot or repeating timer. Cancelling is safe from any thread, also from inside
// the timer's own handler, and a cancelled timer never fires again.
class Timer {
  public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

// Where asynchronous and delayed work runs. The production dispatcher runs main-queue
// work on the Qt event loop and everything else on a thread pool; ManualDispatcher runs
// it on demand under a virtual clock so tests of delays never sleep.
class Dispatcher {
  public:
    virtual ~Dispatcher() = default;

    // Runs the task later on the given queue.
    virtual void async(Queue queue, Task task) = 0;

    // Runs the task on the given queue once `seconds` have passed (leeway 0).
    virtual void asyncAfter(Queue queue, double seconds, Task task) = 0;

    // Runs the task on the main queue and waits for it. Runs inline when the caller is
    // already on the main thread, so it never deadlocks there.
    virtual void syncMain(Task task) = 0;

    virtual bool isMainThread() const = 0;

    // A cancellable timer whose handler runs on `queue`, first after `delaySeconds`, then
    // every `repeatSeconds` when that is above 0.
    virtual std::shared_ptr<Timer> makeTimer(Queue queue, double delaySeconds, double repeatSeconds,
                                             Task handler) = 0;

    // Monotonic time in seconds: the virtual clock in tests.
    virtual double now() const = 0;

    // Convenience forms for the main queue.
    void asyncMain(Task task) { async(Queue::Main, std::move(task)); }
    void asyncMainAfter(double seconds, Task task) {
        asyncAfter(Queue::Main, seconds, std::move(task));
    }
};

}  // namespace clatterly
