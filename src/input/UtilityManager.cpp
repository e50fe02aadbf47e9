/*
 * Keeps one flag behind a mutex and posts after each write, once the inner scope has released the
 * lock, so observers can read the flag back.
 */
#include "input/UtilityManager.h"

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
    }
    center_.post(SettingsEngine::cleaningModeDidChange);
}

bool UtilityManager::toggleCleaningMode() {
    bool now = false;
    {
        std::lock_guard lock(lock_);
        isCleaningMode_ = !isCleaningMode_;
        // Copied under the lock, so another thread's flip cannot change this call's result.
        now = isCleaningMode_;
    }
    center_.post(SettingsEngine::cleaningModeDidChange);
    return now;
}

}  // namespace clatterly
