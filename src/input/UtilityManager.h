#pragma once

#include <mutex>

namespace clatterly {

class NotificationCenter;

// Keyboard cleaning mode: while it is on, the keyboard tracker takes every key event away
// from the desktop and plays nothing. Off at every launch. Any thread; the lock is never
// held while "cleaningModeDidChange" is posted (synchronously on the calling thread).
class UtilityManager {
  public:
    explicit UtilityManager(NotificationCenter& center);

    bool isCleaningMode() const;

    // Stores the value and posts, also when the value does not change.
    void setCleaningMode(bool on);

    // Flips the flag in one locked step, posts, and returns the new value.
    bool toggleCleaningMode();

  private:
    NotificationCenter& center_;
    mutable std::mutex lock_;
    bool isCleaningMode_ = false;
};

}  // namespace clatterly
