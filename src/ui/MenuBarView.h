#pragma once

#include "ui/MenuModel.h"

#include <string>

namespace clatterly {

// What the menu controller asks of the toolkit that shows the status icon and its menu.
// Main thread only.
class MenuBarView {
  public:
    virtual ~MenuBarView() = default;

    // The icon is drawn at this opacity: 1.0 while enabled, 0.3 while disabled.
    virtual void setStatusIconAlpha(double alpha) = 0;
    // The menu was rebuilt; a menu that is shown (or exported) follows it.
    virtual void menuDidRebuild(const MenuModel& menu) = 0;
    // Opens the menu at the pointer; returns without waiting for it to close.
    virtual void popUpMenu() = 0;
    // "Unable to import soundpack", with the reason.
    virtual void showImportFailure(const std::string& reason) = 0;
    // Explains how to give this user access to the input devices, with the command to run.
    virtual void showGrantAccess(const std::string& command) = 0;
};

// Opens the settings window; the settings window fills it in.
class SettingsWindowPresenting {
  public:
    virtual ~SettingsWindowPresenting() = default;
    virtual void openSettings() = 0;
};

// The menu's update entries; the update checker fills them in.
class UpdateChecking {
  public:
    virtual ~UpdateChecking() = default;
    virtual void checkForUpdates() = 0;
    virtual void copyUpgradeCommand() = 0;
};

}  // namespace clatterly
