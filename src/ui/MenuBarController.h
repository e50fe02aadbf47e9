#pragma once

#include "base/LifetimeGuard.h"
#include "base/NotificationCenter.h"
#include "platform/InputSource.h"
#include "soundpacks/Soundpack.h"
#include "ui/AppLanguage.h"
#include "ui/MenuBarControlling.h"
#include "ui/MenuModel.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace clatterly {

class AppStateManager;
class Dispatcher;
class LocalizationManager;
class MenuBarView;
class SettingsManager;
class SettingsWindowPresenting;
class UpdateChecking;
class Workspace;

// What the menu reads and changes, handed in by the composition root. The soundpack and
// device entries are functions so that the engine and the soundpack manager are made only
// when the menu first needs them.
struct MenuBarServices {
    Dispatcher& dispatcher;
    NotificationCenter& center;
    SettingsManager& settings;
    AppStateManager& appState;
    LocalizationManager& localization;
    Workspace& workspace;
    SettingsWindowPresenting& settingsWindow;
    UpdateChecking& updates;

    std::function<std::vector<Soundpack>()> loadAllSoundpacks;
    std::function<std::optional<Soundpack>()> currentKeyboardSoundpack;
    std::function<std::optional<Soundpack>()> currentMouseSoundpack;
    std::function<void(const Soundpack&)> selectKeyboardSoundpack;
    std::function<void(const Soundpack&)> selectMouseSoundpack;
    // The key under which the volume of the output device in use is stored.
    std::function<std::string()> currentDeviceKey;
    // Ends the application.
    std::function<void()> terminate;
    // The keyboards cleaning mode could not block while it is on; may be empty.
    std::function<std::vector<UnblockedKeyboard>()> unblockedKeyboards;

    std::string appName;
    std::string appVersion;
    std::string userName;
};

// The status icon's menu. It is rebuilt in full, as plain rows (MenuModel), whenever
// anything it shows may have changed and once more each time the user opens it; the view
// draws the rows and hands chosen rows back to activate(). Main thread only: notification
// handlers and the setters only enqueue a rebuild on the main queue, so a rebuild never runs
// inside a poster's call.
class MenuBarController final : public MenuBarControlling {
  public:
    static constexpr double enabledIconAlpha = 1.0;
    static constexpr double disabledIconAlpha = 0.3;
    static constexpr float volumeStep = 0.01f;
    static constexpr float pitchValues[] = {0, 2.5f, 5, 7.5f, 10};

    explicit MenuBarController(MenuBarServices services);
    ~MenuBarController() override;

    MenuBarController(const MenuBarController&) = delete;
    MenuBarController& operator=(const MenuBarController&) = delete;

    // The view that shows the icon and the menu; may be set after construction.
    void setView(MenuBarView* view);

    // MenuBarControlling, for the application delegate.
    void updateEnabledState(bool isEnabled) override { updateStatusIcon(isEnabled); }
    void setNeedsAuthorization(bool needsAuthorization) override;
    void setHasUpdate(bool hasUpdate) override;
    void showImportFailure(const std::string& reason) override;

    bool needsAuthorization() const { return needsAuthorization_; }
    bool hasUpdate() const { return hasUpdate_; }
    const MenuModel& menu() const { return menu_; }
    double statusIconAlpha() const { return iconAlpha_; }
    // The interface language the menu is written in (its numbers too).
    AppLanguage language() const;

    void updateStatusIcon(bool isEnabled);
    void rebuildMenu();

    // Clicks on the status icon: the primary click rebuilds and opens the menu, the
    // secondary click flips the master switch and opens nothing.
    enum class Click { primary, secondary, other };
    void onStatusBarIconClick(Click click);
    void flipEnabledState();

    // Runs the row's handler. For a checkable row returns its new state, which the view
    // shows at once (the rebuild that follows shows it again).
    std::optional<bool> activate(const MenuItem& item);
    // The volume row's value, already rounded to the step.
    void changeVolume(double volume);
    // A pitch button fired.
    void selectPitchVariation(float value);

    // The handlers, named after what they do.
    bool toggleOpenAtLogin();
    bool toggleModifierKeysSetting();
    bool toggleIgnoreRapidKeyEventsSetting();
    bool toggleAutoMuteOnMusicPlayback();
    void openAccessibilitySettings();
    void openPermissionsDocs();
    void openChangelog();
    void checkForUpdates();
    void copyUpgradeCommand();
    void changeSoundpack(const MenuItem& item);
    void openSettings();
    void quitApp();

    // The product site chosen when the program was built (or CLATTERLY_SITE_URL).
    std::string siteBaseURL() const;

  private:
    void scheduleRebuild();
    void handleSettingsUpdate() { scheduleRebuild(); }
    void handleAppStateUpdate();
    void handleLanguageChange() { scheduleRebuild(); }
    void handleLibraryChange() { scheduleRebuild(); }
    void addSoundpackSection(MenuModel& menu, const std::string& title, SoundpackRole role,
                             const std::vector<Soundpack>& library,
                             const std::optional<Soundpack>& current) const;
    MenuModel makeQuickOptionsMenu() const;

    MenuBarServices services_;
    MenuBarView* view_ = nullptr;
    MenuModel menu_;
    bool hasUpdate_ = false;
    bool needsAuthorization_ = false;
    double iconAlpha_ = enabledIconAlpha;
    std::vector<ScopedObserver> observers_;
    LifetimeGuard lifetime_;
};

}  // namespace clatterly
