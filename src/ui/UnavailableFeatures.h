#pragma once

#include "ui/MenuBarView.h"

namespace clatterly {

// Stand-ins until the settings window and the update checker exist: the menu rows are
// there and say in the log that the feature is not available yet.
class UnavailableSettingsWindow final : public SettingsWindowPresenting {
  public:
    void openSettings() override;
};

class UnavailableUpdateChecker final : public UpdateChecking {
  public:
    void checkForUpdates() override;
    void copyUpgradeCommand() override;
};

}  // namespace clatterly
