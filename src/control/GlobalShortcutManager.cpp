/*
 * Connects two named shortcuts to their actions: one flips the application's enabled state, the
 * other toggles cleaning mode through the utility manager. A toggle goes through the main queue to
 * toggleMasterState, which changes the state, announces it and asks for a short-lived
 * notification. Callbacks that use the manager carry a lifetime_ handle and go through runIfAlive,
 * so those still queued when it is destroyed do nothing.
 */
#include "control/GlobalShortcutManager.h"

#include "base/Dispatcher.h"
#include "base/MainThread.h"
#include "base/NotificationCenter.h"
#include "base/StdoutChannel.h"
#include "control/GlobalShortcutFacility.h"
#include "control/UtilityManager.h"
#include "platform/UserNotifier.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsEngine.h"

namespace clatterly {

namespace {
// The notification appears a moment after the toggle and is cleared a little later.
constexpr double kShowDelaySeconds = 0.1;
constexpr double kRemoveDelaySeconds = 5.0;
}  // namespace

GlobalShortcutManager::GlobalShortcutManager(Dispatcher& dispatcher, AppStateManager& appState,
                                             NotificationCenter& center, UserNotifier& notifier)
    : dispatcher_(dispatcher), appState_(appState), center_(center), notifier_(notifier) {}

GlobalShortcutManager::~GlobalShortcutManager() {
    // Done in the destructor's body, before any member is destroyed.
    lifetime_.invalidate();
}

void GlobalShortcutManager::toggleApp() {
    // Always queued, even from the main thread, so the state never changes inside the caller's own
    // call.
    dispatcher_.asyncMain([this, guard = lifetime_.handle()] {
        LifetimeGuard::runIfAlive(guard, [this] { toggleMasterState(); });
    });
}

void GlobalShortcutManager::registerHandlers(GlobalShortcutFacility& facility,
                                             UtilityManager& utility) {
    assertMainThread(dispatcher_);
    facility.setKeyDownHandler(ShortcutName::toggleClatterly, [this, guard = lifetime_.handle()] {
        LifetimeGuard::runIfAlive(guard, [this] { toggleApp(); });
    });
    // The utility manager outlives this manager, so this manager's guard covers it too.
    facility.setKeyDownHandler(
        ShortcutName::toggleCleaningMode, [&utility, guard = lifetime_.handle()] {
            LifetimeGuard::runIfAlive(guard, [&utility] { utility.toggleCleaningMode(); });
        });
}

void GlobalShortcutManager::toggleMasterState() {
    const bool enabled = !appState_.isEnabled();
    // Set before the post, so an observer that reads the state on being notified sees the new
    // value.
    appState_.setEnabled(enabled);
    center_.post(SettingsEngine::appStateDidChange);
    confirm(enabled);
}

void GlobalShortcutManager::confirm(bool enabled) {
    // The answer, the notification 0.1 s later and its removal 5 s later may all come after
    // the manager is gone (at quit): each holds only a guard.
    const auto guard = lifetime_.handle();
    // `enabled` is captured by value, so the text describes this toggle even if the state changes
    // again before the answer comes.
    notifier_.requestAuthorization([this, guard, enabled](bool granted, const std::string&) {
        LifetimeGuard::runIfAlive(guard, [&] {
            if (!granted) {
                return;
            }
            // Both delays count from the answer: delivery is due at 0.1 s and removal at 5 s,
            // about 4.9 s apart.
            dispatcher_.asyncAfter(Queue::Utility, kShowDelaySeconds, [this, guard, enabled] {
                LifetimeGuard::runIfAlive(guard, [&] {
                    notifier_.deliver(
                        "Clatterly", enabled ? "Enabled" : "Disabled",
                        [](const std::string& error) {
                            // An empty string means no error. This callback captures nothing, so
                            // it needs no guard.
                            if (!error.empty()) {
                                StdoutChannel::writeLine("Error showing notification: " + error);
                            }
                        });
                });
            });
            dispatcher_.asyncMainAfter(kRemoveDelaySeconds, [this, guard] {
                LifetimeGuard::runIfAlive(guard, [this] { notifier_.removeAllDelivered(); });
            });
        });
    });
}

}  // namespace clatterly
