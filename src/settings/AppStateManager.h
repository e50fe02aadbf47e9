#pragma once

#include <atomic>

namespace clatterly {

// The master switch. True at every launch and never persisted. Written on the main thread
// only; read without a lock from the input and playback threads (a stale read costs at most
// one sound). Every writer posts "appStateDidChange" itself after writing.
class AppStateManager {
  public:
    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

  private:
    std::atomic<bool> enabled_{true};
};

}  // namespace clatterly
