#pragma once

#include "base/LifetimeGuard.h"

namespace clatterly {

class AppStateManager;
class Dispatcher;
class GlobalShortcutFacility;
class NotificationCenter;
class UserNotifier;
class UtilityManager;

// What the two global shortcuts do: "toggleClatterly" switches the whole system on or off
// and confirms the new state with a short desktop notification; "toggleCleaningMode" flips
// keyboard cleaning mode.
class GlobalShortcutManager {
  public:
    GlobalShortcutManager(Dispatcher& dispatcher, AppStateManager& appState,
                          NotificationCenter& center, UserNotifier& notifier);
    // Work still posted (a toggle, the confirmation and its removal) then does nothing.
    ~GlobalShortcutManager();

    GlobalShortcutManager(const GlobalShortcutManager&) = delete;
    GlobalShortcutManager& operator=(const GlobalShortcutManager&) = delete;

    // Any thread: hops to the main queue, flips the master switch, posts
    // "appStateDidChange" and asks for the confirmation notification.
    void toggleApp();

    // Installs the handlers of both names on the facility (main thread). Once the manager
    // is gone they do nothing; the utility manager must outlive the manager.
    void registerHandlers(GlobalShortcutFacility& facility, UtilityManager& utility);

  private:
    void toggleMasterState();
    void confirm(bool enabled);

    Dispatcher& dispatcher_;
    AppStateManager& appState_;
    NotificationCenter& center_;
    UserNotifier& notifier_;
    LifetimeGuard lifetime_;
};

}  // namespace clatterly
