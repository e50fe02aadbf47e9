#include "base/SerialQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace clatterly {

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<Task> tasks;
    bool scheduled = false;  // a drain is on the pool queue or running
    bool running = false;    // a task runs right now
    bool stopping = false;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

SerialQueue::SerialQueue(Dispatcher& dispatcher, Queue queue)
    : dispatcher_(dispatcher), queue_(queue), state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() {
    std::deque<Task> dropped;
    {
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        state_->stop->store(true);
        dropped.swap(state_->tasks);
        // A drain that has not started yet finds the queue stopping and does nothing.
        state_->idle.wait(lock, [this] { return !state_->running; });
    }
    // The dropped tasks (and what they hold) go here, outside the lock.
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) {
            return;
        }
        state_->tasks.push_back(std::move(task));
        if (state_->scheduled) {
            return;
        }
        state_->scheduled = true;
    }
    dispatcher_.async(queue_, [state = state_] { drain(state); });
}

std::shared_ptr<const std::atomic<bool>> SerialQueue::stopFlag() const {
    return state_->stop;
}

void SerialQueue::drain(const std::shared_ptr<State>& state) {
    for (;;) {
        Task task;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopping || state->tasks.empty()) {
                state->scheduled = false;
                return;
            }
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
            state->running = true;
        }
        task();
        task = nullptr;
        {
            std::lock_guard lock(state->mutex);
            state->running = false;
        }
        state->idle.notify_all();
    }
}

}  // namespace clatterly
