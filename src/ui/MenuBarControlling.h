#pragma once

#include <string>

namespace clatterly {

// What the application delegate tells the status menu. The tray's menu controller
// implements it; without a tray (headless) there is none. Main thread.
class MenuBarControlling {
  public:
    virtual ~MenuBarControlling() = default;

    // Shows the master switch's state (the status icon's look).
    virtual void updateEnabledState(bool isEnabled) = 0;
    // True while input capture waits for permission: the menu shows how to grant it.
    virtual void setNeedsAuthorization(bool needsAuthorization) = 0;
    // Whether an update is available; rebuilds the menu.
    virtual void setHasUpdate(bool hasUpdate) = 0;
    // Tells the user that an archive could not be imported ("Unable to import soundpack").
    virtual void showImportFailure(const std::string& reason) = 0;
};

}  // namespace clatterly
