#pragma once

#include "platform/InputSource.h"

#include <mutex>
#include <vector>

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

    // A keyboard cleaning mode could not take from the desktop: kept, and posted, while the
    // mode is on (one that comes after it went off is dropped). Switching the mode off
    // forgets them all.
    void noteUnblockedKeyboard(const UnblockedKeyboard& keyboard);
    std::vector<UnblockedKeyboard> unblockedKeyboards() const;

  private:
    NotificationCenter& center_;
    mutable std::mutex lock_;
    bool isCleaningMode_ = false;
    std::vector<UnblockedKeyboard> unblocked_;
};

}  // namespace clatterly
