/*
 * Keeps an ordered list of event handlers and runs them for each event. The list is copied on
 * write: adding or removing builds a new vector under the mutex and swaps the pointer, while
 * readers walk a snapshot without holding that lock. A removed entry may therefore still sit in a
 * snapshot being walked, so each entry has its own active flag and call lock to shut its handler
 * out. Additions, removals and grab changes end by notifying the owner.
 */
#include "platform/linux/InputTapChain.h"

#include <algorithm>
#include <atomic>

namespace clatterly {

struct InputTapChain::Entry {
    uint64_t mask = 0;
    TapOptions options = TapOptions::Default;
    InputSource::Handler handler;
    std::atomic<bool> active{true};
    std::atomic<bool> grabsKeyboard{false};
    // Held while the handler runs; recursive so a handler may remove its own tap.
    std::recursive_mutex callMutex;

    // Leaves the disposition untouched when the tap is already removed, so the caller's Pass
    // stands. The relaxed load is enough because remove clears the flag before taking this same
    // mutex: a call that gets the lock after that wait sees false.
    void call(const InputEvent& event, TapDisposition& disposition) {
        std::lock_guard lock(callMutex);
        if (active.load(std::memory_order_relaxed)) {
            disposition = handler(event);
        }
    }
};

class InputTapChain::Tap final : public InputTap {
  public:
    Tap(std::shared_ptr<InputTapChain> chain, std::shared_ptr<Entry> entry)
        : chain_(std::move(chain)), entry_(std::move(entry)) {}
    ~Tap() override { chain_->remove(entry_); }

    void setGrabsKeyboard(bool grab) override {
        // The exchange returns the earlier value, so repeating the same request notifies nobody.
        if (entry_->grabsKeyboard.exchange(grab) != grab) {
            chain_->changed();
        }
    }

  private:
    // Shared ownership keeps the chain alive for the destructor's call to remove.
    std::shared_ptr<InputTapChain> chain_;
    std::shared_ptr<Entry> entry_;
};

std::shared_ptr<InputTapChain> InputTapChain::create(std::function<void()> onChange) {
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<InputTapChain>(new InputTapChain(std::move(onChange)));
}

InputTapChain::InputTapChain(std::function<void()> onChange)
    : taps_(std::make_shared<const List>()), onChange_(std::move(onChange)) {}

std::unique_ptr<InputTap> InputTapChain::add(uint64_t eventMask, TapOptions options,
                                             InputSource::Handler handler) {
    auto entry = std::make_shared<Entry>();
    entry->mask = eventMask;
    entry->options = options;
    entry->handler = std::move(handler);
    {
        std::lock_guard lock(mutex_);
        auto list = std::make_shared<List>(*taps_);
        // Filtering taps come before listen-only ones; within a group, creation order.
        auto position = list->end();
        // With filters F1 and listener L1 in the list, a new filter F2 goes in before L1, giving
        // F1, F2, L1; a new listener goes to the end.
        if (options == TapOptions::Default) {
            position = std::find_if(list->begin(), list->end(), [](const auto& e) {
                return e->options == TapOptions::ListenOnly;
            });
        }
        list->insert(position, entry);
        taps_ = std::move(list);
    }
    changed();
    return std::make_unique<Tap>(shared_from_this(), std::move(entry));
}

void InputTapChain::remove(const std::shared_ptr<Entry>& entry) {
    {
        std::lock_guard lock(mutex_);
        auto list = std::make_shared<List>(*taps_);
        std::erase(*list, entry);
        taps_ = std::move(list);
    }
    // The order matters: the entry has left the list, so new snapshots lack it; the flag then
    // stops walks over older snapshots, and the lock below outlasts a handler already running.
    entry->active = false;
    {
        // Waits for a call in progress on the reader thread; re-enters on that thread.
        std::lock_guard wait(entry->callMutex);
    }
    changed();
}

void InputTapChain::detach() {
    std::lock_guard lock(mutex_);
    onChange_ = nullptr;
}

void InputTapChain::changed() {
    // Copied under the lock but called outside it, so the callback may query the chain, whose
    // methods take the same non-recursive mutex.
    std::function<void()> onChange;
    {
        std::lock_guard lock(mutex_);
        onChange = onChange_;
    }
    if (onChange) {
        onChange();
    }
}

std::shared_ptr<const InputTapChain::List> InputTapChain::snapshot() const {
    std::lock_guard lock(mutex_);
    return taps_;
}

void InputTapChain::dispatch(const InputEvent& event) {
    const auto taps = snapshot();
    // Types of 64 and above give a zero bit and match no mask, which is why dispatchDisabled calls
    // the entries without testing theirs.
    const uint64_t bit = inputEventMaskBit(event.type);
    for (const auto& entry : *taps) {
        if ((entry->mask & bit) == 0) {
            continue;
        }
        TapDisposition disposition = TapDisposition::Pass;
        entry->call(event, disposition);
        if (disposition == TapDisposition::Swallow && entry->options == TapOptions::Default) {
            return;
        }
    }
}

void InputTapChain::dispatchDisabled(double timestampMs) {
    InputEvent event;
    event.type = InputEventType::tapDisabledByTimeout;
    event.timestampMs = timestampMs;
    const auto taps = snapshot();
    for (const auto& entry : *taps) {
        TapDisposition ignored = TapDisposition::Pass;
        entry->call(event, ignored);
    }
}

uint64_t InputTapChain::combinedMask() const {
    const auto taps = snapshot();
    uint64_t mask = 0;
    for (const auto& entry : *taps) {
        mask |= entry->mask;
    }
    return mask;
}

bool InputTapChain::wantsKeyboardGrab() const {
    const auto taps = snapshot();
    return std::any_of(taps->begin(), taps->end(),
                       [](const auto& e) { return e->grabsKeyboard.load(); });
}

bool InputTapChain::empty() const {
    return snapshot()->empty();
}

}  // namespace clatterly
