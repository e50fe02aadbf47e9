/*
 * Runs the update check and the upgrade behind the menu's entries. A check goes from the main
 * queue to the utility queue, where the package manager is asked, and back to the main queue,
 * where handleResult updates the menu and shows an alert. `checking_` spans that whole trip, and
 * the lifetime guard decides whether the last step still runs.
 */
#include "ui/AppUpdater.h"

#include "base/Dispatcher.h"
#include "platform/PackageVersionSource.h"
#include "platform/TerminalLauncher.h"
#include "ui/LocalizationManager.h"
#include "ui/MenuBarControlling.h"

#include <utility>

namespace clatterly {

AppUpdater::AppUpdater(Dispatcher& dispatcher, LocalizationManager& localization,
                       UpdateAlertPresenting& alerts, TerminalLauncher& terminal,
                       std::function<MenuBarControlling*()> menu,
                       std::shared_ptr<PackageVersionSource> versions, std::string upgradeCommand)
    : dispatcher_(dispatcher),
      localization_(localization),
      alerts_(alerts),
      terminal_(terminal),
      menu_(std::move(menu)),
      versions_(std::move(versions)),
      upgradeCommand_(std::move(upgradeCommand)) {}

AppUpdater::~AppUpdater() {
    // Makes a result still waiting on the main queue find its handle dead and leave the destroyed
    // members alone.
    guard_.invalidate();
}

UpdateCheckResult AppUpdater::resultOf(const std::variant<PackageVersions, std::string>& answer) {
    if (const auto* problem = std::get_if<std::string>(&answer)) {
        return UpdateCheckFailure{*problem};
    }
    const auto& versions = std::get<PackageVersions>(answer);
    // Compares for difference, not order: installed "1.2" with candidate "1.3" is an update, and
    // so is candidate "1.1". An empty candidate is none.
    return !versions.candidate.empty() && versions.candidate != versions.installed;
}

void AppUpdater::checkForUpdates() {
    // A plain bool is enough because it is read and written only on the main thread.
    if (checking_) {
        return;
    }
    checking_ = true;
    // The query may take seconds (at most its time limit); it holds only the source, not
    // this updater, whose lifetime guard it would otherwise hold up at quit. The answer is
    // dropped if this updater has gone.
    dispatcher_.async(Queue::Utility, [&dispatcher = dispatcher_, versions = versions_,
                                       handle = guard_.handle(), this] {
        // This part may outlive the updater, so it uses only captured copies and the static
        // resultOf, and passes `this` on without touching it.
        const UpdateCheckResult result =
            versions ? resultOf(versions->query())
                     : UpdateCheckResult(UpdateCheckFailure{"no package manager to ask"});
        dispatcher.async(Queue::Main, [this, handle, result] {
            LifetimeGuard::runIfAlive(handle, [&] {
                // Cleared before the result is handled, so a new check can start from then on,
                // after a failure too.
                checking_ = false;
                handleResult(result);
            });
        });
    });
}

void AppUpdater::handleResult(const UpdateCheckResult& result) {
    UpdateAlert alert{.buttonTitle = localization_.okTitle()};
    if (const auto* failure = std::get_if<UpdateCheckFailure>(&result)) {
        // The prefix is English in every language; the description comes from the check.
        alert.title = localization_.updateCheckFailedTitle();
        alert.message = "Unable to check for updates: " + failure->description;
        alert.style = UpdateAlert::Style::warning;
    } else {
        const bool hasUpdate = std::get<bool>(result);
        // The menu is asked for only now, since it may have gone during the query. A failed check
        // does not get here and leaves the menu's mark as it was.
        if (MenuBarControlling* menu = menu_ ? menu_() : nullptr) {
            menu->setHasUpdate(hasUpdate);
        }
        alert.title =
            hasUpdate ? localization_.updateAvailableTitle() : localization_.noUpdatesTitle();
        alert.message =
            hasUpdate ? localization_.updateAvailableMessage() : localization_.noUpdatesMessage();
    }
    alerts_.present(alert);
}

void AppUpdater::copyUpgradeCommand() {
    if (terminal_.runInTerminal(upgradeCommand_)) {
        return;
    }
    // Without a terminal the command is shown below the message, so the user can still run it by
    // hand.
    alerts_.present({.title = localization_.noTerminalTitle(),
                     .message = localization_.noTerminalMessage() + "\n\n" + upgradeCommand_,
                     .style = UpdateAlert::Style::warning,
                     .buttonTitle = localization_.okTitle()});
}

}  // namespace clatterly
