#pragma once

#include "base/Dispatcher.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace clatterly {

using ObserverToken = uint64_t;

enum class Delivery {
    PostingThread,  // called synchronously on the thread that posts
    MainQueue,      // handed to the main queue asynchronously
};

// Names without payload, posted by writers after a change; observers re-read what they
// need. Observers may be added or removed from any thread, also while a post runs; an
// observer removed before its turn in a running post is not called, and removeObserver
// waits until a call already running on another thread has returned, so an object may
// remove its observer in its destructor and then die safely.
class NotificationCenter {
  public:
    explicit NotificationCenter(Dispatcher& dispatcher);
    ~NotificationCenter();

    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    ObserverToken addObserver(std::string name, std::function<void()> handler,
                              Delivery delivery = Delivery::PostingThread);
    void removeObserver(ObserverToken token);

    // Delivers synchronously to every PostingThread observer of the name, in the order
    // they were added, and queues the MainQueue observers.
    void post(std::string_view name);

    Dispatcher& dispatcher() { return dispatcher_; }

  private:
    struct Observer;

    Dispatcher& dispatcher_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Observer>> observers_;
    ObserverToken nextToken_ = 1;
};

// Removes its observer when it goes out of scope.
class ScopedObserver {
  public:
    ScopedObserver() = default;
    ScopedObserver(NotificationCenter& center, ObserverToken token)
        : center_(&center), token_(token) {}
    ScopedObserver(ScopedObserver&& other) noexcept { *this = std::move(other); }
    ScopedObserver& operator=(ScopedObserver&& other) noexcept {
        if (this != &other) {
            reset();
            center_ = other.center_;
            token_ = other.token_;
            other.center_ = nullptr;
        }
        return *this;
    }
    ~ScopedObserver() { reset(); }

    void reset() {
        if (center_ != nullptr) {
            center_->removeObserver(token_);
            center_ = nullptr;
        }
    }

  private:
    NotificationCenter* center_ = nullptr;
    ObserverToken token_ = 0;
};

}  // namespace clatterly
