#include "app/AppDelegate.h"

#include "app/AppContext.h"
#include "base/Dispatcher.h"
#include "base/Log.h"
#include "base/StdoutChannel.h"
#include "control/GlobalShortcutFacility.h"
#include "control/GlobalShortcutManager.h"
#include "control/PipeListenerService.h"
#include "engine/SoundManager.h"
#include "input/KeyboardEventTracker.h"
#include "input/MouseEventTracker.h"
#include "input/UtilityManager.h"
#include "monitors/AudioDeviceManager.h"
#include "monitors/AudioMonitor.h"
#include "monitors/HeadphoneDetector.h"
#include "platform/UserNotifier.h"
#include "platform/linux/InputKeyTranslator.h"
#include "settings/SettingsEngine.h"
#include "soundpacks/MechvibesConverter.h"
#include "soundpacks/SoundpackArchiveImporter.h"
#include "soundpacks/SoundpackInstallation.h"
#include "soundpacks/SoundpackManager.h"
#include "soundpacks/SoundpackSource.h"
#include "ui/LocalizationManager.h"
#include "ui/MenuBarControlling.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace clatterly {

namespace fs = std::filesystem;

AppDelegate::AppDelegate(AppContext& context, MenuBarControlling* menu)
    : context_(context), menu_(menu) {}

AppDelegate::~AppDelegate() {
    lifetime_.invalidate();
    if (permissionMonitor_) {
        permissionMonitor_->cancel();
    }
    stopInputCapture();
}

bool AppDelegate::isClatterlyArchive(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".clatterly";
}

bool AppDelegate::isImportableSoundpack(const fs::path& path) {
    return soundpackSourceKind(path) != SoundpackSourceKind::none;
}

void AppDelegate::applicationDidFinishLaunching(const std::vector<std::string>& arguments) {
    if (menu_ != nullptr) {
        menu_->updateEnabledState(context_.appState().isEnabled());
    }
    // Archives handed over before launch completed stay queued with these.
    for (const auto& argument : arguments) {
        std::error_code error;
        const fs::path absolute = fs::absolute(argument, error);
        const fs::path source = soundpackSource(error ? fs::path(argument) : absolute);
        if (isImportableSoundpack(source)) {
            pendingClatterlyPackURLs_.push_back(source);
        } else {
            std::fprintf(stderr, "Unable to import soundpack: '%s' is not %s\n", argument.c_str(),
                         importableSoundpacks);
        }
    }
    if (!context_.inputSource().isTrusted()) {
        showNeedsAuthorization(true);
        waitForPermission();
    }
    // Without the permission everything but input capture still starts: the command pipe
    // answers scripts, the sound engine and the monitors run, archives are imported.
    startServices();
}

void AppDelegate::openFiles(const std::vector<fs::path>& files) {
    std::vector<fs::path> archives;
    for (const fs::path& file : files) {
        if (const fs::path source = soundpackSource(file); isImportableSoundpack(source)) {
            archives.push_back(source);
        }
    }
    if (archives.empty()) {
        return;
    }
    if (!servicesStarted_) {
        pendingClatterlyPackURLs_.insert(pendingClatterlyPackURLs_.end(), archives.begin(),
                                         archives.end());
        return;
    }
    importSoundpackArchives(archives);
}

void AppDelegate::startServices() {
    context_.userNotifier().requestAuthorization([](bool, const std::string& error) {
        if (!error.empty()) {
            StdoutChannel::writeLine("Error requesting notification permissions: " + error);
        }
    });
    context_.pipeListener();
    const bool capture = !waitingForPermission_;
    if (capture) {
        startKeyboardTracker();
        startMouseTracker();
    }
    context_.audioMonitor();
    if (capture) {
        startPermissionMonitor();
    }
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

    if (!pendingClatterlyPackURLs_.empty()) {
        const auto archives = std::exchange(pendingClatterlyPackURLs_, {});
        importSoundpackArchives(archives);
    }
    context_.audioDeviceManager().startMonitoring();
    context_.headphoneDetector().startMonitoring();
    if (menu_ != nullptr) {
        menu_->updateEnabledState(context_.appState().isEnabled());
    }
    if (capture) {
        context_.shortcutFacility().start(context_.inputSource());
    }
    registerProcessWideHandlers();
    servicesStarted_ = true;
    if (menu_ != nullptr) {
        menu_->setHasUpdate(false);
    }
}

void AppDelegate::startInputCapture() {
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
    context_.inputSource().setUnblockedKeyboardHandler(
        [this, guard](const UnblockedKeyboard& keyboard) {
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
    if (permissionMonitor_) {
        permissionMonitor_->cancel();
        permissionMonitor_.reset();
    }
    stopInputCapture();
    showNeedsAuthorization(true);
    waitForPermission();
}

void AppDelegate::waitForPermission() {
    waitingForPermission_ = true;
    scheduleTrustCheck(0);
}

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

void AppDelegate::stopInputCapture() {
    if (keyboardEventTracker_) {
        keyboardEventTracker_->stop();
        keyboardEventTracker_.reset();
    }
    mouseEventTracker_.reset();
    context_.shortcutFacility().stop();
}

void AppDelegate::migrateCustomSoundsFolder() {
    const fs::path support = context_.soundpackLocations().supportDirectory;
    const fs::path oldFolder = support / "CustomSounds";
    const fs::path newFolder = support / "Soundpacks";
    std::error_code error;
    if (fs::is_directory(oldFolder, error) && !fs::exists(newFolder, error)) {
        fs::rename(oldFolder, newFolder, error);
    }
}

void AppDelegate::importSoundpackArchives(const std::vector<fs::path>& archives) {
    for (const auto& archive : archives) {
        auto result = installSoundpack(archive);
        if (result) {
            continue;
        }
        if (menu_ != nullptr) {
            menu_->showImportFailure(result.error());
        } else {
            std::fprintf(stderr, "Unable to import soundpack: %s\n", result.error().c_str());
        }
    }
}

Result<Soundpack, std::string> AppDelegate::installSoundpackFiles(
    const fs::path& source, const SoundpackLocations& locations) {
    // Two imports of one pack must not move its folders at the same time.
    static std::mutex importing;
    const std::lock_guard lock(importing);
    MechvibesConversion conversion;
    auto result = importSoundpackSource(source, locations, inputKeyTranslator(), &conversion);
    for (const std::string& problem : conversion.problems) {
        std::fprintf(stderr, "Mechvibes pack '%s': %s\n", source.c_str(), problem.c_str());
    }
    if (!result) {
        const bool isMechvibes = result.error().domain == soundpackErrorDomain &&
                                 result.error().code == soundpackErrorMechvibes;
        return isMechvibes ? "'" + source.string() + "': " + result.error().message
                           : result.error().message;
    }
    return result.value();
}

Result<Soundpack, std::string> AppDelegate::installSoundpack(const fs::path& archive) {
    auto result = installSoundpackFiles(archive, context_.soundpackLocations());
    if (result) {
        adoptSoundpack(*result);
    }
    return result;
}

void AppDelegate::adoptSoundpack(const Soundpack& pack) {
    // Announced once its sounds are in, so "enabled" is true when the user reads it.
    auto announce = [this, name = pack.name, guard = lifetime_.handle()] {
        LifetimeGuard::runIfAlive(guard, [&] {
            context_.notificationCenter().post(SettingsEngine::soundpackLibraryDidChange);
            // Without a tray a desktop notification may go unseen: say it where a script
            // reads.
            if (menu_ == nullptr || (isTrayShown_ && !isTrayShown_())) {
                StdoutChannel::writeLine("[IMPORT] " + name + " has been imported and enabled.");
            }
            context_.userNotifier().deliver("Clatterly", name + " has been imported and enabled.",
                                            [](const std::string&) {});
        });
    };
    // An archive may hold a mouse pack; it becomes the mouse pack, as the pipe does it.
    if (pack.isMouse()) {
        context_.soundpackManager().selectMouseSoundpack(pack, std::move(announce));
    } else {
        context_.soundpackManager().selectKeyboardSoundpack(pack, std::move(announce));
    }
}

void AppDelegate::handleSystemWillSleep() {
    audioLog.info("System going to sleep");
}

void AppDelegate::handleSystemDidWake() {
    audioLog.info("System woke from sleep, reinitializing audio system");
    const auto guard = lifetime_.handle();
    context_.dispatcher().asyncMainAfter(wakeReinitializationDelay, [this, guard] {
        LifetimeGuard::runIfAlive(guard, [this] {
            context_.audioDeviceManager().refreshDevices();
            context_.soundManager().reinitializeAfterWake();
        });
    });
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_) {
        return;
    }
    terminated_ = true;
    if (permissionMonitor_) {
        permissionMonitor_->cancel();
        permissionMonitor_.reset();
    }
    stopInputCapture();
    if (PipeListenerService* pipe = context_.pipeListenerIfCreated()) {
        pipe->cleanup();
    }
    // Settings are written in the background; the last change must not be lost at quit.
    context_.settingsStore().flush();
}

}  // namespace clatterly
