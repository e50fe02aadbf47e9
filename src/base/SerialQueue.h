#pragma once

#include "base/Dispatcher.h"

#include <atomic>
#include <memory>

namespace clatterly {

// Runs tasks one at a time, in the order they were added, on one of the dispatcher's pool
// queues; for long work (decoding a soundpack) that must stay off the main thread and keep
// its order. Destroying the queue drops the tasks that have not started, raises the stop
// flag and waits for the running one, so a task must look at stopFlag() now and then and
// must never wait for the thread that destroys the queue (usually the main thread).
class SerialQueue {
  public:
    explicit SerialQueue(Dispatcher& dispatcher, Queue queue = Queue::Background);
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Any thread.
    void async(Task task);

    // Raised once the queue is going away; tasks end early when they see it.
    std::shared_ptr<const std::atomic<bool>> stopFlag() const;

  private:
    struct State;
    static void drain(const std::shared_ptr<State>& state);

    Dispatcher& dispatcher_;
    Queue queue_;
    std::shared_ptr<State> state_;
};

}  // namespace clatterly
