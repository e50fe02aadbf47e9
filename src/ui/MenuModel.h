#pragma once

#include "soundpacks/Soundpack.h"

#include <optional>
#include <string>
#include <vector>

namespace clatterly {

// What a menu row does when chosen. The view hands the row back to the controller, which
// runs the matching handler.
enum class MenuAction {
    none,
    toggleEnabled,
    openAccessibilitySettings,
    openPermissionsDocs,
    toggleOpenAtLogin,
    toggleModifierKeysSetting,
    toggleIgnoreRapidKeyEventsSetting,
    toggleAutoMuteOnMusicPlayback,
    openChangelog,
    checkForUpdates,
    copyUpgradeCommand,
    changeSoundpack,
    openSettings,
    quitApp,
};

// One row of the status menu, as plain data: the Qt view draws it, tests read it.
struct MenuItem {
    enum class Kind {
        enableRow,  // the master switch: title = application name, isOn = enabled
        separator,
        header,     // a greyed section title; `toolTip` explains it when set
        action,     // a plain item, possibly checkable, possibly with a submenu
        volumeRow,  // the volume slider: `volume` in 0...1
        pitchRow,   // the pitch buttons: `pitchValues`, `pitchVariation` selected
    };

    Kind kind = Kind::action;
    std::string title;
    std::string toolTip;
    MenuAction action = MenuAction::none;
    bool isEnabled = true;
    bool isCheckable = false;
    bool isOn = false;
    bool isBold = false;
    // A key shortcut in Qt's portable text form ("Ctrl+Q"), shown while the menu is open.
    std::string shortcut;
    // The pack a soundpack item selects.
    std::optional<Soundpack> soundpack;
    double volume = 0;
    std::vector<float> pitchValues;
    float pitchVariation = 0;
    std::vector<MenuItem> submenu;

    static MenuItem separatorItem() { return MenuItem{.kind = Kind::separator}; }
    static MenuItem headerItem(std::string title, std::string toolTip = {}) {
        return MenuItem{
            .kind = Kind::header, .title = std::move(title), .toolTip = std::move(toolTip)};
    }
};

using MenuModel = std::vector<MenuItem>;

}  // namespace clatterly
