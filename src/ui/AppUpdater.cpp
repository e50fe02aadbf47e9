#include "ui/AppUpdater.h"

#include "base/Dispatcher.h"
#include "platform/TerminalLauncher.h"
#include "ui/LocalizationManager.h"
#include "ui/MenuBarControlling.h"

#include <utility>

namespace clatterly {

AppUpdater::AppUpdater(Dispatcher& dispatcher, LocalizationManager& localization,
                       UpdateAlertPresenting& alerts, TerminalLauncher& terminal,
                       std::function<MenuBarControlling*()> menu, std::string upgradeCommand)
    : dispatcher_(dispatcher),
      localization_(localization),
      alerts_(alerts),
      terminal_(terminal),
      menu_(std::move(menu)),
      upgradeCommand_(std::move(upgradeCommand)) {}

AppUpdater::~AppUpdater() {
    guard_.invalidate();
}

void AppUpdater::checkForUpdates() {
    // No version source is consulted: this is always the latest version.
    const UpdateCheckResult result = false;
    dispatcher_.async(Queue::Main, [this, handle = guard_.handle(), result] {
        LifetimeGuard::runIfAlive(handle, [&] { handleResult(result); });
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
    alerts_.present({.title = "No terminal found",
                     .message = "Clatterly could not open a terminal window. To update it, run "
                                "this command in a terminal:\n\n" +
                                upgradeCommand_,
                     .style = UpdateAlert::Style::warning,
                     .buttonTitle = localization_.okTitle()});
}

}  // namespace clatterly
