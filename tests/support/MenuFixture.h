#pragma once

#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "control/UtilityManager.h"
#include "platform/LoginItem.h"
#include "platform/Workspace.h"
#include "support/SettingsWorld.h"
#include "support/TempHome.h"
#include "ui/LocalizationManager.h"
#include "ui/MenuBarController.h"
#include "ui/MenuBarView.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clatterly::test {

// A soundpack record with a made-up id; `n` tells packs apart.
Soundpack makePack(int n, std::string name, std::string brand, std::string author,
                   std::string category = "keyboard");

// The menu as indented text, one row a line, so a whole menu compares as one string:
//   "[x] Clatterly" the switch, "---" a separator, "# Volume" a header ("(i)" with a tip),
//   "<volume 0.50>", "<pitch 0 2.5 5 7.5 10 | 0>", "*Brand" a bold item, "[x] Name" a checked
//   item, "Name  (Ctrl+Q)" an item with a shortcut, "(Version 1.0)" a disabled one; a
//   submenu's rows follow indented by two spaces.
std::string describeMenu(const MenuModel& menu, int depth = 0);

class RecordingWorkspace final : public Workspace {
  public:
    void revealFolder(const std::filesystem::path& folder) override {
        revealed.push_back(folder.string());
    }
    void openURL(const std::string& url) override { opened.push_back(url); }
    std::vector<std::string> revealed;
    std::vector<std::string> opened;
};

class RecordingView final : public MenuBarView {
  public:
    void setStatusIconAlpha(double value) override { alpha = value; }
    void menuDidRebuild(const MenuModel&) override { ++rebuilds; }
    void popUpMenu() override { ++popUps; }
    void showImportFailure(const std::string& reason) override { importFailures.push_back(reason); }
    void showGrantAccess(const std::string& command) override {
        grantAccessCommands.push_back(command);
    }

    double alpha = -1;
    int rebuilds = 0;
    int popUps = 0;
    std::vector<std::string> importFailures;
    std::vector<std::string> grantAccessCommands;
};

class RecordingFeatures final : public SettingsWindowPresenting, public UpdateChecking {
  public:
    void openSettings() override { calls.push_back("openSettings"); }
    void checkForUpdates() override { calls.push_back("checkForUpdates"); }
    void copyUpgradeCommand() override { calls.push_back("copyUpgradeCommand"); }
    std::vector<std::string> calls;
};

// A menu controller over real settings in a temporary home, a manual dispatcher and a
// soundpack library held in `library`.
class MenuFixture {
  public:
    MenuFixture();

    MenuBarController& controller();
    // Runs the queued work (rebuilds) and returns the menu as text.
    std::string menuText();

    TempHome home;
    ManualDispatcher dispatcher;
    SettingsWorld world{dispatcher, SettingsStore::defaultFile()};
    NotificationCenter& center = world.center;
    SettingsStore& store = world.store;
    AppStateManager& appState = world.appState;
    SettingsManager& settings = world.settings;
    LocalizationManager localization{store, center, {"en_US"}};
    UtilityManager utility{center};
    RecordingWorkspace workspace;
    RecordingFeatures features;
    RecordingView view;

    std::vector<Soundpack> library;
    std::optional<Soundpack> currentKeyboard;
    std::optional<Soundpack> currentMouse;
    std::vector<std::string> selections;
    int terminations = 0;

  private:
    std::unique_ptr<MenuBarController> controller_;
};

}  // namespace clatterly::test
