#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace clatterly {

// The master switch, and whether input capture waits for the permission to observe input.
//
// isEnabled: true at every launch and never persisted. Written on the main thread only;
// read without a lock from the input and playback threads (a stale read costs at most one
// sound). Every writer posts "appStateDidChange" itself after writing.
//
// needsAuthorization: true exactly while the application waits for the permission to
// observe keyboard and mouse input; authorizationHelp then says why and what the user can
// do (for the menu). Written by the application delegate on the main thread, which posts
// "inputPermissionDidChange" after each change; readable from any thread.
class AppStateManager {
  public:
    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

    bool needsAuthorization() const { return needsAuthorization_.load(); }
    std::string authorizationHelp() const {
        std::lock_guard lock(helpMutex_);
        return authorizationHelp_;
    }
    void setNeedsAuthorization(bool needed, std::string help = {}) {
        {
            std::lock_guard lock(helpMutex_);
            authorizationHelp_ = needed ? std::move(help) : std::string();
        }
        needsAuthorization_.store(needed);
    }

  private:
    std::atomic<bool> enabled_{true};
    std::atomic<bool> needsAuthorization_{false};
    mutable std::mutex helpMutex_;
    std::string authorizationHelp_;
};

}  // namespace clatterly
