#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace clatterly {

// Lets work posted for later reach its object only while the object lives. The work keeps
// a weak handle; the owner calls invalidate() first thing in its destructor, which waits
// for work already running on other threads and turns all later work into no-ops.
// Work must not wait for the owner's thread while it runs (that thread may be the one
// waiting in invalidate()).
class LifetimeGuard {
    struct State {
        std::shared_mutex mutex;
        bool alive = true;
    };

  public:
    using Handle = std::weak_ptr<State>;

    LifetimeGuard() : state_(std::make_shared<State>()) {}
    ~LifetimeGuard() { invalidate(); }

    LifetimeGuard(const LifetimeGuard&) = delete;
    LifetimeGuard& operator=(const LifetimeGuard&) = delete;

    Handle handle() const { return state_; }

    void invalidate() {
        std::unique_lock lock(state_->mutex);
        state_->alive = false;
    }

    // Runs `work` if the owner is still alive, keeping it alive until `work` returns.
    template <typename Work>
    static void runIfAlive(const Handle& handle, Work&& work) {
        auto state = handle.lock();
        if (!state) {
            return;
        }
        std::shared_lock lock(state->mutex);
        if (state->alive) {
            work();
        }
    }

  private:
    std::shared_ptr<State> state_;
};

}  // namespace clatterly
