#pragma once

#include "app/SoundpackImports.h"
#include "base/LifetimeGuard.h"

#include <memory>
#include <string>
#include <vector>

namespace clatterly {

struct UnblockedKeyboard;

class AppContext;
class KeyboardEventTracker;
class MenuBarControlling;
class MouseEventTracker;
class Timer;

// Brings the system up at launch, starts input capture once input can be observed and
// keeps watching that permission, starts the soundpack imports, follows sleep and wake, and
// shuts input capture and the command pipe down at exit. It owns the two input trackers,
// which exist exactly while input capture runs, and the imports. Without the permission
// everything else runs (command pipe, sound engine, monitors, imports); the wait is said
// once on stderr with the remedy, and shown through AppStateManager::needsAuthorization and
// the menu.
//
// Every entry point runs on the main thread. The permission watch ticks on the utility
// queue and only hops back to the main queue.
class AppDelegate {
  public:
    static constexpr double permissionCheckInterval = 1.0;
    static constexpr double wakeReinitializationDelay = 2.0;

    // `menu` is the tray's menu controller; null when running without a tray.
    AppDelegate(AppContext& context, MenuBarControlling* menu);
    ~AppDelegate();

    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Launch: shows the enabled state, queues the archives among `arguments` (files named
    // on the command line), then starts everything; input capture waits for the permission
    // if it is missing.
    void applicationDidFinishLaunching(const std::vector<std::string>& arguments);
    // Where opened archives go: imported once the launch has started the services (also
    // while input capture waits for its permission), queued until then.
    SoundpackImports& imports() { return imports_; }
    // Exit: stops the permission watch and input capture and removes the command pipe.
    // A second call does nothing.
    void applicationWillTerminate();

    void handleSystemWillSleep();
    void handleSystemDidWake();

    // The start sequence, at launch. Input capture joins it when input can be observed;
    // otherwise startInputCapture runs when the permission comes (back).
    void startServices();
    void startInputCapture();
    void startKeyboardTracker();
    // A keyboard cleaning mode could not block: the menu lists it and a notification says so.
    void tellUnblocked(const UnblockedKeyboard& keyboard);
    void startPermissionMonitor();
    void handlePermissionRevoked();
    void waitForPermission();

    // Started means input capture runs (the keyboard tracker exists).
    bool isStarted() const { return keyboardEventTracker_ != nullptr; }
    bool isWaitingForPermission() const { return waitingForPermission_; }
    KeyboardEventTracker* keyboardEventTracker() { return keyboardEventTracker_.get(); }
    MouseEventTracker* mouseEventTracker() { return mouseEventTracker_.get(); }

  private:
    void scheduleTrustCheck(double delaySeconds);
    void handlePermissionGranted();
    void showNeedsAuthorization(bool needed);
    void startMouseTracker();
    void stopInputCapture();
    void migrateCustomSoundsFolder();
    void registerProcessWideHandlers();

    AppContext& context_;
    MenuBarControlling* menu_;
    SoundpackImports imports_;
    std::unique_ptr<KeyboardEventTracker> keyboardEventTracker_;
    std::unique_ptr<MouseEventTracker> mouseEventTracker_;
    std::shared_ptr<Timer> permissionMonitor_;
    bool waitingForPermission_ = false;
    bool processWideHandlersRegistered_ = false;
    bool soundpacksActivated_ = false;
    bool terminated_ = false;
    // Posted work and timer ticks do nothing once the delegate is gone; a tick already
    // running on the utility queue is waited for.
    LifetimeGuard lifetime_;
};

}  // namespace clatterly
