/*
 * Keeps observers in the order they were added and calls those whose name matches a posted one. A
 * post copies the matching pointers under the center's lock, releases it, then calls each observer
 * or queues the call on the main queue. Each observer's own lock and active flag settle whether
 * its handler still runs when a removal meets a call.
 */
#include "base/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace clatterly {

struct NotificationCenter::Observer {
    ObserverToken token;
    std::string name;
    std::function<void()> handler;
    Delivery delivery;
    std::atomic<bool> active{true};
    // Held while the handler runs; recursive so the handler may remove itself.
    std::recursive_mutex callMutex;

    void call() {
        std::lock_guard lock(callMutex);
        // Checked under the call lock, so a call queued before a removal does nothing once the
        // removal is through.
        if (active.load()) {
            handler();
        }
    }
};

NotificationCenter::NotificationCenter(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

NotificationCenter::~NotificationCenter() = default;

ObserverToken NotificationCenter::addObserver(std::string name, std::function<void()> handler,
                                              Delivery delivery) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->handler = std::move(handler);
    observer->delivery = delivery;
    std::lock_guard lock(mutex_);
    observer->token = nextToken_++;
    observers_.push_back(observer);
    return observer->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::shared_ptr<Observer> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(observers_.begin(), observers_.end(),
                               [token](const auto& o) { return o->token == token; });
        if (it == observers_.end()) {
            return;
        }
        removed = *it;
        observers_.erase(it);
    }
    // Cleared before the wait, so no later call enters the handler. The caller must not hold a
    // lock that the handler needs, or both wait forever.
    removed->active = false;
    // Wait for a call in progress on another thread; same-thread removal re-enters.
    std::lock_guard wait(removed->callMutex);
}

void NotificationCenter::post(std::string_view name) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& observer : observers_) {
            if (observer->name == name) {
                targets.push_back(observer);
            }
        }
    }
    // Observers are called without the center's lock, so they may post, add or remove.
    for (auto& observer : targets) {
        if (observer->delivery == Delivery::MainQueue) {
            // The captured pointer keeps the observer alive if it is removed before the main queue
            // gets here.
            dispatcher_.asyncMain([observer] { observer->call(); });
        } else {
            observer->call();
        }
    }
}

}  // namespace clatterly
