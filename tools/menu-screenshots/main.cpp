// Draws the tray menu and the tray icon the way the program shows them and saves PNGs, so
// the interface can be looked at without a desktop: run it on an X server (scripts/screenshots
// starts Xvfb). Each scene is the menu of a state: English, Chinese, switched off, and
// waiting for input permission; the first soundpack brand's submenu is opened too.
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "platform/LoginItem.h"
#include "platform/Workspace.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundpackLibrary.h"
#include "soundpacks/SoundpackLocations.h"
#include "ui/LocalizationManager.h"
#include "ui/MenuBarController.h"
#include "ui/PermissionHelp.h"
#include "ui/UnavailableFeatures.h"
#include "ui/qt/GrantAccessDialog.h"
#include "ui/qt/MenuWidgets.h"
#include "ui/qt/StatusIconArtwork.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace clatterly;

namespace {

// The settings manager below needs a login item; this one hands back a default-made Status and
// registers nothing, so a run leaves the session's autostart alone.
class NoLoginItem final : public LoginItem {
  public:
    Status setEnabled(bool) override { return {}; }
};

// Swallows requests to show folders or web pages, so a run opens no other program on the display
// being photographed.
class NoWorkspace final : public Workspace {
  public:
    void revealFolder(const std::filesystem::path&) override {}
    void openURL(const std::string&) override {}
};

class NoUpdates final : public UpdateChecking {
  public:
    void checkForUpdates() override {}
    void copyUpgradeCommand() override {}
};

// Runs the Qt event loop for at least this long. A plain sleep would not do: popups are mapped,
// painted and closed by events, and nothing handles those while main is busy. The 10 ms limit
// bounds one pass, so the clock is checked again even when events keep arriving.
void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Filled by position in the table below, so a new field belongs at the end and with a default, as
// unblocked has; otherwise the shorter rows would shift or stop compiling.
struct Scene {
    const char* file;
    AppLanguage language;
    bool enabled;
    bool needsAuthorization;
    // Cleaning mode is on and cannot block these keyboards.
    std::vector<UnblockedKeyboard> unblocked = {};
};

}  // namespace

int main(int argc, char** argv) {
    // Checked before QApplication exists, so the usage text appears without a display. It also
    // means Qt's own options count as arguments here and are refused. The folder must already
    // exist, since saving a picture does not create it.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path output = argv[1];
    QApplication app(argc, argv);

    // These locals are built in order of need, each from ones above it. They are destroyed in
    // reverse, so nothing outlives an object it was given by reference.
    ManualDispatcher dispatcher;
    NotificationCenter center(dispatcher);
    SettingsStore store(SettingsStore::defaultFile());
    AppStateManager appState;
    NoLoginItem loginItem;
    SettingsManager settings(store, center, appState, loginItem);
    settings.setPitchVariation(2.5f);
    // The key has to equal what currentDeviceKey returns further down, or the menu would look up
    // the volume of another device.
    settings.setVolumeForDevice(0.6f, "default");
    settings.setDisableModifierKeys(true);
    LocalizationManager localization(store, center, {"en_US"});
    NoWorkspace workspace;
    UnavailableSettingsWindow settingsWindow;
    NoUpdates updates;

    const SoundpackLocations locations = SoundpackLocations::current();
    const std::vector<Soundpack> library = loadAllSoundpacks(locations);
    // Takes the first pack of a category as the selected one, as a copy that outlives the
    // temporary list. With no pack in that category the result is empty and the menu is drawn
    // without a current pack.
    const auto first = [&](const char* category) -> std::optional<Soundpack> {
        const auto packs = soundpacksInCategory(category, library);
        return packs.empty() ? std::nullopt : std::optional<Soundpack>(packs.front());
    };

    // Captured by reference in the services below and reassigned for each scene. It must therefore
    // be declared before the controller and stay alive as long as it.
    std::vector<UnblockedKeyboard> unblocked;
    MenuBarController controller(MenuBarServices{
        .dispatcher = dispatcher,
        .center = center,
        .settings = settings,
        .appState = appState,
        .localization = localization,
        .workspace = workspace,
        .settingsWindow = settingsWindow,
        .updates = updates,
        .loadAllSoundpacks = [&] { return library; },
        .currentKeyboardSoundpack = [&] { return first("keyboard"); },
        .currentMouseSoundpack = [&] { return first("mouse"); },
        .selectKeyboardSoundpack = [](const Soundpack&) {},
        .selectMouseSoundpack = [](const Soundpack&) {},
        .currentDeviceKey = [] { return std::string("default"); },
        .terminate = [] {},
        .unblockedKeyboards = [&] { return unblocked; },
        .appName = "Clatterly",
        .appVersion = CLATTERLY_VERSION,
        .userName = "user",
    });

    const Scene scenes[] = {
        {"menu-english.png", AppLanguage::english, true, false},
        {"menu-chinese.png", AppLanguage::chinese, true, false},
        {"menu-disabled.png", AppLanguage::english, false, false},
        {"menu-missing-permission.png", AppLanguage::english, true, true},
        {"menu-cleaning-mode-not-blocked.png",
         AppLanguage::english,
         true,
         false,
         {{"Clatter Labs USB Keyboard", true, "Device or resource busy"}}},
    };
    // The picture is later cut out of this screen, so the menu has to pop up on it.
    QScreen* screen = QGuiApplication::primaryScreen();
    for (const Scene& scene : scenes) {
        // All of a scene's state is set before the dispatcher is drained and the menu rebuilt, so
        // no picture mixes two scenes. The unblocked list is a plain variable that announces no
        // change; only a rebuild after the assignment can pick it up.
        localization.setCurrent(scene.language);
        appState.setEnabled(scene.enabled);
        controller.setNeedsAuthorization(scene.needsAuthorization);
        unblocked = scene.unblocked;
        dispatcher.drain();
        controller.rebuildMenu();

        QMenu menu;
        MenuWidgets::fill(menu, controller.menu(), MenuWidgets::Form::drawn, controller,
                          dispatcher);
        // Leaves room for the 10 pixel margin added around the picture: the cut then starts at 10,
        // 10, still on the screen.
        const QPoint origin(20, 20);
        // popup returns at once, whereas exec would block here until somebody closed the menu.
        menu.popup(origin);
        settle(300);
        // Open the first soundpack brand, as a pointer resting on it would.
        for (QAction* action : menu.actions()) {
            if (action->menu() != nullptr) {
                menu.setActiveAction(action);
                break;
            }
        }
        settle(600);
        // Grows the cut to hold the open submenu as well. A menu at 20, 20 of 260 by 400 and a
        // submenu at 278, 100 of 200 by 300 unite to 458 by 400, so the picture is 478 by 420.
        // Hidden submenus are passed over, since they would only stretch it.
        QRect area = menu.geometry();
        for (QMenu* submenu : menu.findChildren<QMenu*>()) {
            if (submenu->isVisible()) {
                area = area.united(submenu->geometry());
            }
        }
        // Menu and submenu are separate windows, so the screen itself is grabbed; grabbing the
        // menu widget would leave the submenu out.
        const QPixmap shot = screen->grabWindow(0, area.x() - 10, area.y() - 10, area.width() + 20,
                                                area.height() + 20);
        const std::string file = (output / scene.file).string();
        if (!shot.save(QString::fromStdString(file))) {
            std::fprintf(stderr, "could not write %s\n", file.c_str());
            return 1;
        }
        std::printf("%s\n", file.c_str());
        // The next picture is read from the screen too, so this menu must be gone from it first.
        menu.close();
        settle(100);
    }

    // The dialog behind "Grant Access".
    localization.setCurrent(AppLanguage::english);
    GrantAccessDialog dialog(QString::fromStdString(localization.grantAccessTitle()),
                             QString::fromStdString(PermissionHelp::grantAccessCommand("user")),
                             localization.current());
    dialog.show();
    settle(300);
    const std::string dialogFile = (output / "grant-access.png").string();
    // A single window needs no screen grab: the widget paints itself into the picture, without a
    // window frame.
    dialog.grab().save(QString::fromStdString(dialogFile));
    std::printf("%s\n", dialogFile.c_str());
    dialog.close();

    // The icon at panel sizes, on a dark and a light panel, switched on and off.
    const StatusIconArtwork artwork(StatusIconArtwork::defaultFile());
    const int sizes[] = {16, 22, 24};
    // Four columns of 40 by three rows of 32 pixels, 160 by 96 in all. From the left: dark panel
    // on, dark off, light on, light off; the rows are the three sizes.
    QPixmap icons(4 * 40, 3 * 32);
    icons.fill(Qt::transparent);
    QPainter painter(&icons);
    for (int column = 0; column < 4; ++column) {
        const bool dark = column < 2;
        const double alpha = column % 2 == 0 ? 1.0 : 0.3;
        painter.fillRect(column * 40, 0, 40, 3 * 32,
                         dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xee, 0xee, 0xee));
        for (int row = 0; row < 3; ++row) {
            const int size = sizes[row];
            // Centres the icon in its cell. Size 22 in the second column and second row lands at x
            // 40 + 9 = 49 and y 32 + 5 = 37.
            painter.drawPixmap(column * 40 + (40 - size) / 2, row * 32 + (32 - size) / 2,
                               artwork.icon(alpha).pixmap(size, size));
        }
    }
    // Drawing has to be finished before the pixmap is saved and scaled.
    painter.end();
    const std::string iconFile = (output / "tray-icons.png").string();
    icons.save(QString::fromStdString(iconFile));
    std::printf("%s\n", iconFile.c_str());
    // The same, four times as large with hard pixel edges, to judge the pixels.
    const std::string zoomFile = (output / "tray-icons-zoomed.png").string();
    icons.scaled(icons.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .save(QString::fromStdString(zoomFile));
    std::printf("%s\n", zoomFile.c_str());
    return 0;
}
