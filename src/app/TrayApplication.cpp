/*
 * Assembles the tray from an updater, a menu controller fed with services of the application
 * context, and a view built on that controller. They refer to one another, so they are created in
 * that order and the link from controller back to view is set last. The callbacks keep the context
 * by reference, so it must outlive this object.
 */
#include "app/TrayApplication.h"

#include "app/AppContext.h"
#include "app/AppInfoHelper.h"
#include "base/AppPaths.h"
#include "control/UtilityManager.h"
#include "engine/SoundManager.h"
#include "platform/linux/apt/AptPackageVersions.h"
#include "soundpacks/SoundpackLibrary.h"
#include "soundpacks/SoundpackManager.h"
#include "ui/AppUpdater.h"
#include "ui/LocalizationManager.h"
#include "ui/MenuBarController.h"
#include "ui/PermissionHelp.h"
#include "ui/qt/StatusTrayView.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>

namespace clatterly {

TrayApplication::TrayApplication(AppContext& context, MenuWidgets::Form form,
                                 SettingsWindowPresenting* settingsWindow)
    : artwork_(StatusIconArtwork::defaultFile()) {
    // The updater needs the controller, which does not exist yet. It therefore gets a function
    // that looks controller_ up at each call and returns null until the controller is made.
    updates_ = std::make_unique<AppUpdater>(
        context.dispatcher(), context.localization(), updateAlerts_, terminal_,
        [this] { return controller_.get(); },
        std::make_shared<AptPackageVersions>(AppPaths::executablePath()));
    // The controller gets references to updates_ and noSettingsWindow_, both declared before it in
    // the class, so they are destroyed after it.
    controller_ = std::make_unique<MenuBarController>(MenuBarServices{
        .dispatcher = context.dispatcher(),
        .center = context.notificationCenter(),
        .settings = context.settings(),
        .appState = context.appState(),
        .localization = context.localization(),
        .workspace = context.workspace(),
        .settingsWindow = settingsWindow != nullptr ? *settingsWindow : noSettingsWindow_,
        .updates = *updates_,
        .loadAllSoundpacks = [&context] { return loadAllSoundpacks(context.soundpackLocations()); },
        .currentKeyboardSoundpack =
            [&context] { return context.soundpackManager().currentKeyboardSoundpack(); },
        .currentMouseSoundpack =
            [&context] { return context.soundpackManager().currentMouseSoundpack(); },
        .selectKeyboardSoundpack =
            [&context](const Soundpack& pack) {
                context.soundpackManager().selectKeyboardSoundpack(pack);
            },
        .selectMouseSoundpack =
            [&context](const Soundpack& pack) {
                context.soundpackManager().selectMouseSoundpack(pack);
            },
        .currentDeviceKey = [&context] { return context.soundManager().currentDeviceKey(); },
        .terminate = [] { QCoreApplication::quit(); },
        .unblockedKeyboards = [&context] { return context.utilityManager().unblockedKeyboards(); },
        .appName = AppInfoHelper::appName(),
        .appVersion = AppInfoHelper::appVersion(),
        .userName = PermissionHelp::currentUserName(),
    });
    view_ = std::make_unique<StatusTrayView>(*controller_, context.localization(),
                                             context.dispatcher(), form, artwork_);
    controller_->setView(view_.get());
}

TrayApplication::~TrayApplication() {
    // The controller outlives the view by a moment, since view_ is reset here and controller_ goes
    // with the members. Clearing its pointer first keeps it from reaching a destroyed view.
    controller_->setView(nullptr);
    view_.reset();
}

// Reads the platform Qt has chosen, so call it once the application object exists. For example,
// "xcb" gives the drawn form.
MenuWidgets::Form TrayApplication::formForThisSession() {
    // "wayland", or a variant of it ("wayland-egl").
    return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))
               ? MenuWidgets::Form::plain
               : MenuWidgets::Form::drawn;
}

bool TrayApplication::show() {
    if (view_->show()) {
        return true;
    }
    std::fputs(
        "clatterly: no system tray is running; Clatterly runs on and its icon appears when a "
        "tray starts (until then clatterlyctl switches it on and off)\n",
        stderr);
    // False is no failure: the view stays in place, and the caller may go on without an icon.
    return false;
}

}  // namespace clatterly
