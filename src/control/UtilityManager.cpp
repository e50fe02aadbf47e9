/*
 * Keeps the cleaning-mode flag and the list of unblocked keyboards behind one mutex and announces
 * changes through the notification center. Writers change the state in an inner scope and post
 * after it ends, so a listener that calls a getter on the same thread can take the non-recursive
 * mutex.
 */
#include "control/UtilityManager.h"

#include "base/NotificationCenter.h"
#include "settings/SettingsEngine.h"

namespace clatterly {

UtilityManager::UtilityManager(NotificationCenter& center) : center_(center) {}

bool UtilityManager::isCleaningMode() const {
    std::lock_guard lock(lock_);
    return isCleaningMode_;
}

void UtilityManager::setCleaningMode(bool on) {
    {
        std::lock_guard lock(lock_);
        isCleaningMode_ = on;
        if (!on) {
            unblocked_.clear();
        }
    }
    center_.post(SettingsEngine::cleaningModeDidChange);
}

bool UtilityManager::toggleCleaningMode() {
    bool now = false;
    {
        std::lock_guard lock(lock_);
        isCleaningMode_ = !isCleaningMode_;
        // Copied under the lock, because another thread may flip the flag again before the return.
        now = isCleaningMode_;
        if (!now) {
            unblocked_.clear();
        }
    }
    center_.post(SettingsEngine::cleaningModeDidChange);
    return now;
}

void UtilityManager::noteUnblockedKeyboard(const UnblockedKeyboard& keyboard) {
    {
        std::lock_guard lock(lock_);
        // The check and the append share one lock, so no entry can slip in after switching off has
        // cleared the list.
        if (!isCleaningMode_) {
            return;
        }
        unblocked_.push_back(keyboard);
    }
    center_.post(SettingsEngine::cleaningModeDidChange);
}

std::vector<UnblockedKeyboard> UtilityManager::unblockedKeyboards() const {
    std::lock_guard lock(lock_);
    return unblocked_;
}

}  // namespace clatterly
