#pragma once

#include "base/LifetimeGuard.h"
#include "base/Result.h"
#include "soundpacks/Soundpack.h"
#include "soundpacks/SoundpackLocations.h"

#include <filesystem>
#include <functional>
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
// keeps watching that permission, accepts soundpack archives, follows sleep and wake, and
// shuts input capture and the command pipe down at exit. It owns the two input trackers,
// which exist exactly while input capture runs. Without the permission everything else
// runs (command pipe, sound engine, monitors, imports); the wait is said once on stderr
// with the remedy, and shown through AppStateManager::needsAuthorization and the menu.
//
// Every entry point runs on the main thread. The permission watch ticks on the utility
// queue and only hops back to the main queue.
class AppDelegate {
  public:
    static constexpr double permissionCheckInterval = 1.0;
    static constexpr double wakeReinitializationDelay = 2.0;

    // `menu` is the tray's menu controller; null when running without a tray.
    AppDelegate(AppContext& context, MenuBarControlling* menu);

    // Whether the tray icon is shown now (a desktop may have no tray, or lose it). While it
    // is not, what the menu would show also goes to standard output. Shown by default.
    void setTrayShown(std::function<bool()> isTrayShown) { isTrayShown_ = std::move(isTrayShown); }
    ~AppDelegate();

    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Launch: shows the enabled state, queues the archives among `arguments` (files named
    // on the command line), then starts everything; input capture waits for the permission
    // if it is missing.
    void applicationDidFinishLaunching(const std::vector<std::string>& arguments);
    // Archives opened while running: imported now (also while input capture waits for
    // its permission), or queued until the launch has started the services.
    void openFiles(const std::vector<std::filesystem::path>& files);
    // Imports one archive or Mechvibes pack now and selects it as an opened file is, but
    // hands a failure back instead of showing it (clatterlyctl import shows it itself).
    Result<Soundpack, std::string> installSoundpack(const std::filesystem::path& archive);
    // The file part of installSoundpack: unpacks, copies or converts the pack and installs
    // it, without selecting it. Any thread; imports run one at a time.
    static Result<Soundpack, std::string> installSoundpackFiles(
        const std::filesystem::path& source, const SoundpackLocations& locations);
    // The rest: selects an installed pack as an opened one is (a mouse pack as the mouse
    // pack) and announces it once its sounds are in.
    void adoptSoundpack(const Soundpack& pack);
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
    void importSoundpackArchives(const std::vector<std::filesystem::path>& archives);

    // Started means input capture runs (the keyboard tracker exists).
    bool isStarted() const { return keyboardEventTracker_ != nullptr; }
    bool isWaitingForPermission() const { return waitingForPermission_; }
    // The command pipe, the engine and the monitors run (with or without input capture).
    bool areServicesStarted() const { return servicesStarted_; }
    KeyboardEventTracker* keyboardEventTracker() { return keyboardEventTracker_.get(); }
    MouseEventTracker* mouseEventTracker() { return mouseEventTracker_.get(); }
    const std::vector<std::filesystem::path>& pendingClatterlyPackURLs() const {
        return pendingClatterlyPackURLs_;
    }

    // Whether a path names a soundpack archive: its extension is "clatterly" in any case.
    static bool isClatterlyArchive(const std::filesystem::path& path);
    // A .clatterly archive, a pack folder, or a Mechvibes pack (a .zip file or a folder) to
    // convert; see soundpackSourceKind. Any thread.
    static bool isImportableSoundpack(const std::filesystem::path& path);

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
    std::function<bool()> isTrayShown_;
    std::unique_ptr<KeyboardEventTracker> keyboardEventTracker_;
    std::unique_ptr<MouseEventTracker> mouseEventTracker_;
    std::shared_ptr<Timer> permissionMonitor_;
    std::vector<std::filesystem::path> pendingClatterlyPackURLs_;
    bool waitingForPermission_ = false;
    bool servicesStarted_ = false;
    bool processWideHandlersRegistered_ = false;
    bool soundpacksActivated_ = false;
    bool terminated_ = false;
    // Posted work and timer ticks do nothing once the delegate is gone; a tick already
    // running on the utility queue is waited for.
    LifetimeGuard lifetime_;
};

}  // namespace clatterly
