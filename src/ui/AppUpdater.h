#pragma once

#include "base/LifetimeGuard.h"
#include "ui/MenuBarView.h"
#include "ui/UpdateAlert.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace clatterly {

class Dispatcher;
class LocalizationManager;
class PackageVersionSource;
struct PackageVersions;
class MenuBarControlling;
class TerminalLauncher;

// The outcome of an update check: whether a newer version exists, or why the check failed.
struct UpdateCheckFailure {
    std::string description;
};
using UpdateCheckResult = std::variant<bool, UpdateCheckFailure>;

// The menu's update entries. A check asks the package manager (off the main thread, with a
// time limit) which version is installed and which one an upgrade would install: a
// different candidate is an update. Upgrading runs the package manager's upgrade of
// Clatterly in a new terminal window, with the command handed to the terminal as its
// argument. Main thread only.
class AppUpdater final : public UpdateChecking {
  public:
    // `menu` returns the menu controller while it exists, else nullptr.
    AppUpdater(Dispatcher& dispatcher, LocalizationManager& localization,
               UpdateAlertPresenting& alerts, TerminalLauncher& terminal,
               std::function<MenuBarControlling*()> menu,
               std::shared_ptr<PackageVersionSource> versions,
               std::string upgradeCommand = CLATTERLY_UPGRADE_COMMAND);
    ~AppUpdater() override;

    AppUpdater(const AppUpdater&) = delete;
    AppUpdater& operator=(const AppUpdater&) = delete;

    // Runs a check on the utility queue; its result is handled later on the main queue. A
    // click while a check runs adds nothing.
    void checkForUpdates() override;
    // Opens a terminal that runs the upgrade command; says so in an alert when there is none.
    void copyUpgradeCommand() override;

    // Updates the menu's update entries and shows the result in an alert.
    void handleResult(const UpdateCheckResult& result);

    const std::string& upgradeCommand() const { return upgradeCommand_; }

    // What the package manager's answer means.
    static UpdateCheckResult resultOf(const std::variant<PackageVersions, std::string>& answer);

  private:
    Dispatcher& dispatcher_;
    LocalizationManager& localization_;
    UpdateAlertPresenting& alerts_;
    TerminalLauncher& terminal_;
    std::function<MenuBarControlling*()> menu_;
    std::shared_ptr<PackageVersionSource> versions_;
    std::string upgradeCommand_;
    bool checking_ = false;
    LifetimeGuard guard_;
};

}  // namespace clatterly
