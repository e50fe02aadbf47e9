/*
 * Builds the status menu as a list of plain rows from the current settings, application state and
 * soundpack library, and carries out the row the user picks. Notifications and setters lead to
 * rebuildMenu(), which reads everything afresh, replaces menu_ and tells the view. In the other
 * direction the view passes a chosen row to activate(), which selects a handler by the row's
 * action; the volume and pitch rows have entry points of their own. Handlers change the services,
 * not the rows, so a change reaches the menu with a later rebuild. The view is optional
 * throughout: without one, menu_ and iconAlpha_ are still kept up to date.
 */
#include "ui/MenuBarController.h"

#include "base/Dispatcher.h"
#include "base/Log.h"
#include "base/ProductSite.h"
#include "base/WebURL.h"
#include "platform/Workspace.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundpackLibrary.h"
#include "ui/LocalizationManager.h"
#include "ui/MenuBarView.h"
#include "ui/PermissionHelp.h"

#include <algorithm>
#include <set>

namespace clatterly {

// The first menu comes from the queue, so menu_ stays empty until that task or a direct
// rebuildMenu() has run. The soundpack and device functions a rebuild uses are called without a
// check and must be set; only unblockedKeyboards and terminate may be left empty.
MenuBarController::MenuBarController(MenuBarServices services) : services_(std::move(services)) {
    scheduleRebuild();
    NotificationCenter& center = services_.center;
    // Each registration is owned by a ScopedObserver in observers_. The callbacks capture a bare
    // `this`, so the registrations must not outlive the controller. Main queue delivery keeps
    // menu_ and view_ on one thread whatever thread posts.
    const auto observe = [&](const char* name, void (MenuBarController::*handler)()) {
        observers_.emplace_back(
            center, center.addObserver(
                        name, [this, handler] { (this->*handler)(); }, Delivery::MainQueue));
    };
    // A library change is observed twice, so it costs two rebuilds, like every other change
    // costs one: rebuilds are never merged.
    observe(SettingsEngine::settingsDidChange, &MenuBarController::handleSettingsUpdate);
    observe(SettingsEngine::soundpackLibraryDidChange, &MenuBarController::handleSettingsUpdate);
    // This handler and the one for cleaning mode rebuild directly, as they already run from the
    // main queue. The settings, library and language handlers enqueue once more, so their rebuild
    // comes one queue trip later.
    observe(SettingsEngine::appStateDidChange, &MenuBarController::handleAppStateUpdate);
    observe(SettingsEngine::languageDidChange, &MenuBarController::handleLanguageChange);
    observe(SettingsEngine::soundpackLibraryDidChange, &MenuBarController::handleLibraryChange);
    observe(SettingsEngine::cleaningModeDidChange, &MenuBarController::rebuildMenu);
}

// Rebuilds still waiting in the queue hold a bare `this`; invalidating the guard first turns them
// into no-ops. The observers go next, while the other members still exist.
MenuBarController::~MenuBarController() {
    lifetime_.invalidate();
    observers_.clear();
}

AppLanguage MenuBarController::language() const {
    return services_.localization.current();
}

// Hands over the present state at once, so a view attached late need not wait for the next change.
// The controller does not own the view: it has to stay alive until another one, or null, is set
// here.
void MenuBarController::setView(MenuBarView* view) {
    view_ = view;
    if (view_ != nullptr) {
        view_->setStatusIconAlpha(iconAlpha_);
        view_->menuDidRebuild(menu_);
    }
}

// The guard's handle is copied into the task and checked when the task runs, not when it is
// queued, because the controller may be destroyed in between.
void MenuBarController::scheduleRebuild() {
    const auto guard = lifetime_.handle();
    services_.dispatcher.asyncMain(
        [this, guard] { LifetimeGuard::runIfAlive(guard, [this] { rebuildMenu(); }); });
}

void MenuBarController::handleAppStateUpdate() {
    updateStatusIcon(services_.appState.isEnabled());
    rebuildMenu();
}

void MenuBarController::setNeedsAuthorization(bool needsAuthorization) {
    needsAuthorization_ = needsAuthorization;
    scheduleRebuild();
}

void MenuBarController::setHasUpdate(bool hasUpdate) {
    hasUpdate_ = hasUpdate;
    scheduleRebuild();
}

void MenuBarController::showImportFailure(const std::string& reason) {
    if (view_ != nullptr) {
        view_->showImportFailure(reason);
    }
}

// The opacity is stored even without a view, so that setView() can apply it later.
void MenuBarController::updateStatusIcon(bool isEnabled) {
    iconAlpha_ = isEnabled ? enabledIconAlpha : disabledIconAlpha;
    if (view_ != nullptr) {
        view_->setStatusIconAlpha(iconAlpha_);
    }
}

// The primary click rebuilds synchronously, because popUpMenu() must open rows that are already
// current. On the secondary click the flip also posts a notification this controller observes, so
// that click leads to two rebuilds.
void MenuBarController::onStatusBarIconClick(Click click) {
    switch (click) {
        case Click::primary:
            rebuildMenu();
            if (view_ != nullptr) {
                view_->popUpMenu();
            }
            break;
        case Click::secondary:
            flipEnabledState();
            scheduleRebuild();
            break;
        case Click::other:
            break;
    }
}

// The new state is stored before the post, so an observer that reads it sees the new value. The
// icon changes here directly instead of waiting for the queued handler: switching off takes it
// from 1.0 to 0.3 at once.
void MenuBarController::flipEnabledState() {
    const bool enabled = !services_.appState.isEnabled();
    services_.appState.setEnabled(enabled);
    services_.center.post(SettingsEngine::appStateDidChange);
    updateStatusIcon(enabled);
}

void MenuBarController::rebuildMenu() {
    const LocalizationManager& text = services_.localization;
    const bool enabled = services_.appState.isEnabled();
    updateStatusIcon(enabled);

    // Rows are collected in a local model and moved into menu_ at the end, so the view is never
    // handed a half-built menu.
    MenuModel menu;
    menu.push_back({.kind = MenuItem::Kind::enableRow,
                    .title = services_.appName,
                    .action = MenuAction::toggleEnabled,
                    .isOn = enabled});
    menu.push_back(MenuItem::separatorItem());
    if (needsAuthorization_) {
        menu.push_back(MenuItem::headerItem(text.missingPermissionsTitle()));
        menu.push_back(
            {.title = text.grantAccessTitle(), .action = MenuAction::openAccessibilitySettings});
        menu.push_back({.title = text.openDocsTitle(), .action = MenuAction::openPermissionsDocs});
        menu.push_back(MenuItem::separatorItem());
    }
    // Keys typed on these reach the desktop although cleaning mode is on.
    const std::vector<UnblockedKeyboard> unblocked = services_.unblockedKeyboards
                                                         ? services_.unblockedKeyboards()
                                                         : std::vector<UnblockedKeyboard>{};
    // The function may be unset, and calling an empty std::function throws, hence the test above.
    // The section, title included, appears only if at least one keyboard is listed; the reason for
    // each goes into its tooltip.
    if (!unblocked.empty()) {
        menu.push_back(MenuItem::headerItem(text.keyboardsNotBlockedTitle()));
        for (const UnblockedKeyboard& keyboard : unblocked) {
            menu.push_back(MenuItem::headerItem(
                keyboard.name, keyboard.heldByAnotherProgram ? text.keyboardHeldByAnotherProgram()
                                                             : text.keyboardGrabRefused()));
        }
        menu.push_back(MenuItem::separatorItem());
    }
    menu.push_back(MenuItem::headerItem(text.volumeTitle()));
    // This row has no action: the slider reports through changeVolume(). The device key is asked
    // for on each rebuild, so the row shows the volume of the device in use at that moment.
    menu.push_back({.kind = MenuItem::Kind::volumeRow,
                    .volume = services_.settings.volumeForDevice(services_.currentDeviceKey())});
    menu.push_back(MenuItem::separatorItem());
    menu.push_back(
        MenuItem::headerItem(text.pitchVariationTitle(), text.pitchVariationDescription()));
    menu.push_back(
        {.kind = MenuItem::Kind::pitchRow,
         .pitchValues = std::vector<float>(std::begin(pitchValues), std::end(pitchValues)),
         .pitchVariation = services_.settings.pitchVariation()});
    menu.push_back(MenuItem::separatorItem());

    // One scan of the library per rebuild serves both sections.
    const std::vector<Soundpack> library = services_.loadAllSoundpacks();
    addSoundpackSection(menu, text.keyboardTitle(), SoundpackRole::Keyboard, library,
                        services_.currentKeyboardSoundpack());
    addSoundpackSection(menu, text.mouseTitle(), SoundpackRole::Mouse, library,
                        services_.currentMouseSoundpack());
    menu.push_back(MenuItem::separatorItem());

    menu.push_back({.title = text.quickOptionsTitle(), .submenu = makeQuickOptionsMenu()});
    menu.push_back(
        {.title = text.settingsTitle(), .action = MenuAction::openSettings, .shortcut = "Ctrl+,"});
    menu.push_back(MenuItem::separatorItem());
    if (hasUpdate_) {
        menu.push_back(MenuItem::headerItem(text.newVersionAvailableTitle()));
        menu.push_back({.title = text.updateNowTitle(), .action = MenuAction::copyUpgradeCommand});
        menu.push_back(MenuItem::separatorItem());
    }
    menu.push_back(
        {.title = text.quitTitle(), .action = MenuAction::quitApp, .shortcut = "Ctrl+Q"});

    // The old rows are destroyed here, so a reference to a row obtained through menu() must not be
    // kept across a rebuild.
    menu_ = std::move(menu);
    if (view_ != nullptr) {
        view_->menuDidRebuild(menu_);
    }
}

// Adds a title and one row per brand, whose submenu is grouped by author. A brand with packs by
// "ann" and "bob" gets the header "by ann", her packs by name, a separator, then the same for
// "bob", again closed by a separator. A category without packs adds nothing, not even its title.
void MenuBarController::addSoundpackSection(MenuModel& menu, const std::string& title,
                                            SoundpackRole role,
                                            const std::vector<Soundpack>& library,
                                            const std::optional<Soundpack>& current) const {
    const std::string_view category = soundpackRoleName(role);
    const std::vector<Soundpack> packs = soundpacksInCategory(category, library);
    if (packs.empty()) {
        return;
    }
    menu.push_back(MenuItem::headerItem(title));
    // Plain string order throughout: byte order of UTF-8 is code point order.
    for (const std::string& brand : brandsInCategory(category, library)) {
        std::vector<Soundpack> brandPacks;
        std::copy_if(packs.begin(), packs.end(), std::back_inserter(brandPacks),
                     [&](const Soundpack& pack) { return pack.brand == brand; });
        if (brandPacks.empty()) {
            continue;
        }
        MenuItem brandItem{.title = brand};
        // The set removes duplicate authors and sorts them in one step. Byte order puts "Zed"
        // before "ann", and the empty author first, so packs without an author lead the submenu,
        // without a header.
        std::set<std::string> authors;
        for (const Soundpack& pack : brandPacks) {
            authors.insert(pack.author);
        }
        for (const std::string& author : authors) {
            std::vector<Soundpack> group;
            std::copy_if(brandPacks.begin(), brandPacks.end(), std::back_inserter(group),
                         [&](const Soundpack& pack) { return pack.author == author; });
            // Stable, so packs of the same name keep the order they have in the library.
            std::stable_sort(
                group.begin(), group.end(),
                [](const Soundpack& a, const Soundpack& b) { return a.name < b.name; });
            if (!author.empty()) {
                brandItem.submenu.push_back(MenuItem::headerItem("by " + author));
            }
            for (const Soundpack& pack : group) {
                // Compared by id, since the current pack is a separate object; with no current
                // pack nothing is checked. One match makes the brand row bold and later packs
                // cannot undo it, so the selection shows without opening the submenu.
                const bool isCurrent = current && current->id == pack.id;
                brandItem.submenu.push_back({.title = pack.name,
                                             .action = MenuAction::changeSoundpack,
                                             .isCheckable = true,
                                             .isOn = isCurrent,
                                             .soundpack = pack});
                brandItem.isBold = brandItem.isBold || isCurrent;
            }
            brandItem.submenu.push_back(MenuItem::separatorItem());
        }
        menu.push_back(std::move(brandItem));
    }
}

MenuModel MenuBarController::makeQuickOptionsMenu() const {
    const LocalizationManager& text = services_.localization;
    const SettingsManager& settings = services_.settings;
    // The check mark is read from the settings at build time; the action is what later leads
    // activate() to the matching toggle.
    const auto toggle = [](std::string title, MenuAction action, bool isOn) {
        return MenuItem{
            .title = std::move(title), .action = action, .isCheckable = true, .isOn = isOn};
    };
    return {
        toggle(text.launchAtLoginTitle(), MenuAction::toggleOpenAtLogin, settings.openAtLogin()),
        toggle(text.disableModifierKeysTitle(), MenuAction::toggleModifierKeysSetting,
               settings.disableModifierKeys()),
        toggle(text.ignoreRapidKeyEventsTitle(), MenuAction::toggleIgnoreRapidKeyEventsSetting,
               settings.ignoreRapidKeyEvents()),
        toggle(text.autoMuteTitle(), MenuAction::toggleAutoMuteOnMusicPlayback,
               settings.autoMuteOnMusicPlayback()),
        MenuItem::separatorItem(),
        MenuItem{.title = text.versionTitle() + " " + services_.appVersion, .isEnabled = false},
        MenuItem{.title = text.aboutThisVersionMenuTitle(), .action = MenuAction::openChangelog},
        MenuItem::separatorItem(),
        MenuItem{.title = text.checkForUpdatesTitle(), .action = MenuAction::checkForUpdates},
    };
}

// A value comes back only for the master switch and the four quick option toggles. Soundpack rows
// are checkable too but yield nullopt, so their check mark moves with a rebuild. The switch has no
// default, which lets a compiler warn when a new MenuAction lacks a case.
std::optional<bool> MenuBarController::activate(const MenuItem& item) {
    switch (item.action) {
        case MenuAction::none:
            return std::nullopt;
        case MenuAction::toggleEnabled:
            flipEnabledState();
            return services_.appState.isEnabled();
        case MenuAction::openAccessibilitySettings:
            openAccessibilitySettings();
            return std::nullopt;
        case MenuAction::openPermissionsDocs:
            openPermissionsDocs();
            return std::nullopt;
        case MenuAction::toggleOpenAtLogin:
            return toggleOpenAtLogin();
        case MenuAction::toggleModifierKeysSetting:
            return toggleModifierKeysSetting();
        case MenuAction::toggleIgnoreRapidKeyEventsSetting:
            return toggleIgnoreRapidKeyEventsSetting();
        case MenuAction::toggleAutoMuteOnMusicPlayback:
            return toggleAutoMuteOnMusicPlayback();
        case MenuAction::openChangelog:
            openChangelog();
            return std::nullopt;
        case MenuAction::checkForUpdates:
            checkForUpdates();
            return std::nullopt;
        case MenuAction::copyUpgradeCommand:
            copyUpgradeCommand();
            return std::nullopt;
        case MenuAction::changeSoundpack:
            changeSoundpack(item);
            return std::nullopt;
        case MenuAction::openSettings:
            openSettings();
            return std::nullopt;
        case MenuAction::quitApp:
            quitApp();
            return std::nullopt;
    }
    return std::nullopt;
}

// The key is looked up when the slider moves, not taken from the row, so the value goes to the
// device in use now. No rebuild is scheduled here.
void MenuBarController::changeVolume(double volume) {
    services_.settings.setVolumeForDevice(static_cast<float>(volume), services_.currentDeviceKey());
}

// The value is stored before the rebuild is queued, so the new pitch row shows it as selected.
void MenuBarController::selectPitchVariation(float value) {
    services_.settings.setPitchVariation(value);
    scheduleRebuild();
}

bool MenuBarController::toggleOpenAtLogin() {
    return services_.settings.toggleOpenAtLogin();
}
bool MenuBarController::toggleModifierKeysSetting() {
    return services_.settings.toggleDisableModifierKeys();
}
bool MenuBarController::toggleIgnoreRapidKeyEventsSetting() {
    return services_.settings.toggleIgnoreRapidKeyEvents();
}
bool MenuBarController::toggleAutoMuteOnMusicPlayback() {
    return services_.settings.toggleAutoMuteOnMusicPlayback();
}

void MenuBarController::openAccessibilitySettings() {
    // Reading the input devices needs membership of the "input" group; the view shows the
    // command that grants it.
    if (view_ != nullptr) {
        view_->showGrantAccess(PermissionHelp::grantAccessCommand(services_.userName));
    }
}

std::string MenuBarController::siteBaseURL() const {
    return productSiteBaseURL();
}

// The address starts from a configurable base, so it is checked before it goes to the desktop; if
// it is not a web URL, nothing opens.
void MenuBarController::openPermissionsDocs() {
    const std::string url = PermissionHelp::permissionsDocsURL(siteBaseURL(), services_.appVersion);
    if (isWebURL(url)) {
        services_.workspace.openURL(url);
    }
}

// Opens the product site's base address itself, with no version or page added.
void MenuBarController::openChangelog() {
    const std::string url = siteBaseURL();
    if (isWebURL(url)) {
        services_.workspace.openURL(url);
    }
}

void MenuBarController::checkForUpdates() {
    services_.updates.checkForUpdates();
}

void MenuBarController::copyUpgradeCommand() {
    services_.updates.copyUpgradeCommand();
}

// A row without a pack is ignored. Any pack that is not a mouse pack goes to the keyboard
// selection.
void MenuBarController::changeSoundpack(const MenuItem& item) {
    if (!item.soundpack) {
        return;
    }
    if (item.soundpack->isMouse()) {
        services_.selectMouseSoundpack(*item.soundpack);
    } else {
        services_.selectKeyboardSoundpack(*item.soundpack);
    }
}

void MenuBarController::openSettings() {
    services_.settingsWindow.openSettings();
}

// Does nothing when no terminate function was supplied.
void MenuBarController::quitApp() {
    if (services_.terminate) {
        services_.terminate();
    }
}

}  // namespace clatterly
