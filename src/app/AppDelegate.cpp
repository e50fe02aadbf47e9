/*
 * Drives launch, loss and return of the input permission, wake and exit. Launch starts the
 * services, and input capture with them when input can be observed. Two polls on the utility queue
 * then take turns: a repeating timer watches for loss while capture runs, and a chain of one-shot
 * checks watches for the return while it does not. Each posts its finding to the main queue, where
 * waitingForPermission_ and terminated_ decide whether it still counts. The destructor invalidates
 * lifetime_, whose handles the posted closures check, before it takes anything down.
 */
#include "app/AppDelegate.h"

#include "app/AppContext.h"
#include "base/Dispatcher.h"
#include "base/Log.h"
#include "base/MainThread.h"
#include "base/StdoutChannel.h"
#include "control/GlobalShortcutFacility.h"
#include "control/GlobalShortcutManager.h"
#include "control/PipeListenerService.h"
#include "control/UtilityManager.h"
#include "engine/SoundManager.h"
#include "input/KeyboardEventTracker.h"
#include "input/MouseEventTracker.h"
#include "monitors/AudioDeviceManager.h"
#include "monitors/AudioMonitor.h"
#include "monitors/HeadphoneDetector.h"
#include "platform/UserNotifier.h"
#include "settings/SettingsEngine.h"
#include "soundpacks/SoundpackInstallation.h"
#include "soundpacks/SoundpackManager.h"
#include "ui/LocalizationManager.h"
#include "ui/MenuBarControlling.h"

#include <cstdio>

namespace clatterly {

namespace fs = std::filesystem;

AppDelegate::AppDelegate(AppContext& context, MenuBarControlling* menu)
    : context_(context), menu_(menu), imports_(context, menu) {}

// The guard goes first, so that queued closures and timer ticks find it dead and none works on the
// trackers while they are taken down. The context must outlive this object, as stopping capture
// still goes through it.
AppDelegate::~AppDelegate() {
    lifetime_.invalidate();
    if (permissionMonitor_) {
        permissionMonitor_->cancel();
    }
    stopInputCapture();
}

void AppDelegate::applicationDidFinishLaunching(const std::vector<std::string>& arguments) {
    assertMainThread(context_.dispatcher());
    if (menu_ != nullptr) {
        menu_->updateEnabledState(context_.appState().isEnabled());
    }
    // Archives handed over before launch completed stay queued with these.
    imports_.queueArguments(arguments);
    if (!context_.inputSource().isTrusted()) {
        showNeedsAuthorization(true);
        // Comes before startServices, which reads waitingForPermission_ to decide whether capture
        // starts with the rest.
        waitForPermission();
    }
    // Without the permission everything but input capture still starts: the command pipe
    // answers scripts, the sound engine and the monitors run, archives are imported.
    startServices();
}

void AppDelegate::startServices() {
    assertMainThread(context_.dispatcher());
    context_.userNotifier().requestAuthorization([](bool, const std::string& error) {
        if (!error.empty()) {
            StdoutChannel::writeLine("Error requesting notification permissions: " + error);
        }
    });
    context_.pipeListener();
    // Decided once for the trackers, the permission watch and the shortcuts below; when it is
    // false, startInputCapture brings up the same set later.
    const bool capture = !waitingForPermission_;
    if (capture) {
        startKeyboardTracker();
        startMouseTracker();
    }
    context_.audioMonitor();
    if (capture) {
        startPermissionMonitor();
    }
    // Comes before the soundpack manager is asked for below: making it chooses the current packs,
    // so the folder should have its new name by then.
    migrateCustomSoundsFolder();

    // The first run loads the chosen packs; a later run only replaces packs that have gone
    // meanwhile.
    SoundpackManager& soundpacks = context_.soundpackManager();
    if (!soundpacksActivated_) {
        // What a crash left half installed is no pack; nothing imports yet.
        removeStagingSoundpackFolders(context_.soundpackLocations());
        soundpacks.activateCurrentSoundpacks();
        soundpacksActivated_ = true;
    } else {
        // Noted before validation, so that a difference shows which selection was replaced: if
        // only the keyboard pack has gone, only the keyboard side reloads.
        const auto keyboard = soundpacks.currentKeyboardSoundpack();
        const auto mouse = soundpacks.currentMouseSoundpack();
        soundpacks.validateSelections();
        if (soundpacks.currentKeyboardSoundpack() != keyboard) {
            soundpacks.reloadKeyboardSoundpack();
        }
        if (soundpacks.currentMouseSoundpack() != mouse) {
            soundpacks.reloadMouseSoundpack();
        }
    }

    // Has to follow the sweep of staging folders, which would take an import in progress for a
    // leftover.
    imports_.start();
    context_.audioDeviceManager().startMonitoring();
    context_.headphoneDetector().startMonitoring();
    if (menu_ != nullptr) {
        menu_->updateEnabledState(context_.appState().isEnabled());
    }
    if (capture) {
        context_.shortcutFacility().start(context_.inputSource());
    }
    // Done without capture too, so that a later grant only has to start the shortcut facility.
    registerProcessWideHandlers();
    if (menu_ != nullptr) {
        menu_->setHasUpdate(false);
    }
}

void AppDelegate::startInputCapture() {
    assertMainThread(context_.dispatcher());
    startKeyboardTracker();
    startMouseTracker();
    startPermissionMonitor();
    context_.shortcutFacility().start(context_.inputSource());
    if (menu_ != nullptr) {
        menu_->updateEnabledState(context_.appState().isEnabled());
    }
}

void AppDelegate::startMouseTracker() {
    if (mouseEventTracker_) {
        return;
    }
    mouseEventTracker_ = std::make_unique<MouseEventTracker>(
        context_.inputSource(), context_.settings(), context_.appState(),
        context_.notificationCenter(), context_.dispatcher(), context_.isMusicAppPlaying(),
        context_.playMouseSound());
    mouseEventTracker_->updateTapState();
}

void AppDelegate::showNeedsAuthorization(bool needed) {
    std::string help;
    if (needed) {
        // Said once per wait, with what this user can do about it.
        help = context_.inputSource().missingPermissionHelp();
        std::fprintf(stderr, "Clatterly: %s\n",
                     help.empty() ? "waiting for the permission to observe keyboard and mouse"
                                  : help.c_str());
    }
    // The state is set before the notification goes out, so that an observer reading it then sees
    // the new value. When the permission is back, `help` is still empty here and no old remedy is
    // passed on.
    context_.appState().setNeedsAuthorization(needed, help);
    context_.notificationCenter().post(SettingsEngine::inputPermissionDidChange);
    if (menu_ != nullptr) {
        menu_->setNeedsAuthorization(needed);
    }
}

void AppDelegate::startKeyboardTracker() {
    if (keyboardEventTracker_) {
        return;
    }
    const auto guard = lifetime_.handle();
    // Installed before the tracker starts, so that a keyboard reported during the start already
    // has a receiver.
    context_.inputSource().setUnblockedKeyboardHandler(
        [this, guard](const UnblockedKeyboard& keyboard) {
            // The keyboard is captured by value, because the closure may run after the referenced
            // object is gone.
            context_.dispatcher().asyncMain([this, guard, keyboard] {
                LifetimeGuard::runIfAlive(guard, [this, &keyboard] { tellUnblocked(keyboard); });
            });
        });
    keyboardEventTracker_ = std::make_unique<KeyboardEventTracker>(
        context_.inputSource(), context_.utilityManager(), context_.shortcutFacility(),
        context_.settings(), context_.notificationCenter(), context_.dispatcher(),
        context_.isMusicAppPlaying(), context_.playKeySound());
    keyboardEventTracker_->start();
}

// The report comes through the main queue, so cleaning mode may have ended since; it is then
// dropped. Otherwise the keyboard is noted for the menu before the notification names it and the
// reason.
void AppDelegate::tellUnblocked(const UnblockedKeyboard& keyboard) {
    // The input source said it on stderr already; the menu lists it while cleaning mode is on.
    if (!context_.utilityManager().isCleaningMode()) {
        return;
    }
    context_.utilityManager().noteUnblockedKeyboard(keyboard);
    const LocalizationManager& text = context_.localization();
    const std::string reason = keyboard.heldByAnotherProgram ? text.keyboardHeldByAnotherProgram()
                                                             : text.keyboardGrabRefused();
    context_.userNotifier().deliver(text.keyboardNotBlockedTitle(), keyboard.name + ": " + reason,
                                    [](const std::string&) {});
}

void AppDelegate::registerProcessWideHandlers() {
    // Registered once per process: a start after the permission came back must not make
    // one shortcut press or one wake act twice.
    if (processWideHandlersRegistered_) {
        return;
    }
    processWideHandlersRegistered_ = true;
    context_.shortcutManager().registerHandlers(context_.shortcutFacility(),
                                                context_.utilityManager());
    const auto guard = lifetime_.handle();
    context_.sleepWakeSource().setHandlers(
        [this, guard] { LifetimeGuard::runIfAlive(guard, [this] { handleSystemWillSleep(); }); },
        [this, guard] { LifetimeGuard::runIfAlive(guard, [this] { handleSystemDidWake(); }); });
}

// Cancels an earlier timer first, so that one watch runs at a time. A tick only queries the input
// source and posts; changing the trackers and the timer is left to the main thread. Ticks go on
// posting until handlePermissionRevoked cancels the timer.
void AppDelegate::startPermissionMonitor() {
    if (permissionMonitor_) {
        permissionMonitor_->cancel();
    }
    const auto guard = lifetime_.handle();
    permissionMonitor_ = context_.dispatcher().makeTimer(
        Queue::Utility, permissionCheckInterval, permissionCheckInterval, [this, guard] {
            LifetimeGuard::runIfAlive(guard, [this, &guard] {
                if (context_.inputSource().isTrusted()) {
                    return;
                }
                context_.dispatcher().asyncMain([this, guard] {
                    LifetimeGuard::runIfAlive(guard, [this] { handlePermissionRevoked(); });
                });
            });
        });
}

void AppDelegate::handlePermissionRevoked() {
    // Several ticks may have seen the loss before the first of them got here.
    if (waitingForPermission_ || terminated_) {
        return;
    }
    // The watch for loss ends before the wait for the return begins, so the two polls do not
    // overlap.
    if (permissionMonitor_) {
        permissionMonitor_->cancel();
        permissionMonitor_.reset();
    }
    stopInputCapture();
    showNeedsAuthorization(true);
    waitForPermission();
}

void AppDelegate::waitForPermission() {
    // Set before the check is scheduled, since handlePermissionGranted ignores a grant while this
    // is false. The delay of 0 lets a permission that is already back be noticed without waiting
    // an interval.
    waitingForPermission_ = true;
    scheduleTrustCheck(0);
}

// Each check that finds no permission schedules the next, so after a first delay of 0 they follow
// about 1 second apart. The chain ends when the permission is there or the guard is dead.
void AppDelegate::scheduleTrustCheck(double delaySeconds) {
    const auto guard = lifetime_.handle();
    context_.dispatcher().asyncAfter(Queue::Utility, delaySeconds, [this, guard] {
        LifetimeGuard::runIfAlive(guard, [this, &guard] {
            if (!context_.inputSource().isTrusted()) {
                scheduleTrustCheck(permissionCheckInterval);
                return;
            }
            context_.dispatcher().asyncMain([this, guard] {
                LifetimeGuard::runIfAlive(guard, [this] { handlePermissionGranted(); });
            });
        });
    });
}

void AppDelegate::handlePermissionGranted() {
    if (!waitingForPermission_ || terminated_) {
        return;
    }
    waitingForPermission_ = false;
    showNeedsAuthorization(false);
    // Everything else came up at launch and kept running meanwhile.
    startInputCapture();
}

// The trackers go before the shortcut facility stops, because the keyboard tracker was built on
// it. This runs at exit and again in the destructor, so each step has to bear repeating, also when
// capture never started.
void AppDelegate::stopInputCapture() {
    if (keyboardEventTracker_) {
        keyboardEventTracker_->stop();
        keyboardEventTracker_.reset();
    }
    mouseEventTracker_.reset();
    context_.shortcutFacility().stop();
}

// Renames CustomSounds to Soundpacks only while the new name is free; if both exist, neither is
// touched or merged. Errors land in `error` and are dropped, so a failed rename leaves the old
// folder in place and the next launch tries again.
void AppDelegate::migrateCustomSoundsFolder() {
    const fs::path support = context_.soundpackLocations().supportDirectory;
    const fs::path oldFolder = support / "CustomSounds";
    const fs::path newFolder = support / "Soundpacks";
    std::error_code error;
    if (fs::is_directory(oldFolder, error) && !fs::exists(newFolder, error)) {
        fs::rename(oldFolder, newFolder, error);
    }
}

void AppDelegate::handleSystemWillSleep() {
    audioLog.info("System going to sleep");
}

void AppDelegate::handleSystemDidWake() {
    assertMainThread(context_.dispatcher());
    audioLog.info("System woke from sleep, reinitializing audio system");
    const auto guard = lifetime_.handle();
    // The work waits 2 seconds on the main queue. Devices are refreshed first, so that the sound
    // manager reinitializes against the current list.
    context_.dispatcher().asyncMainAfter(wakeReinitializationDelay, [this, guard] {
        LifetimeGuard::runIfAlive(guard, [this] {
            context_.audioDeviceManager().refreshDevices();
            context_.soundManager().reinitializeAfterWake();
        });
    });
}

void AppDelegate::applicationWillTerminate() {
    assertMainThread(context_.dispatcher());
    if (terminated_) {
        return;
    }
    // Set before the teardown, so that a permission change already queued for the main thread
    // cannot restart capture or begin a new wait.
    terminated_ = true;
    if (permissionMonitor_) {
        permissionMonitor_->cancel();
        permissionMonitor_.reset();
    }
    stopInputCapture();
    // Asks only for an existing listener; pipeListener() would create the pipe just to remove it.
    if (PipeListenerService* pipe = context_.pipeListenerIfCreated()) {
        pipe->cleanup();
    }
    // Settings are written in the background; the last change must not be lost at quit.
    context_.settingsStore().flush();
}

}  // namespace clatterly
