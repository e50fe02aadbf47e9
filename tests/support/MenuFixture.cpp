/*
 * Supplies a menu controller with recording or in-memory services and turns its menu into text
 * that a test can compare. A test fills the public fields, asks for the text, and reads
 * `selections`, `terminations` or the recorders to see what a menu action did. The controller is
 * built on first use, and its rebuilds wait in the manual dispatcher until that is drained.
 */
#include "support/MenuFixture.h"

#include <cstdio>

namespace clatterly::test {

// For n = 7 the id ends in 000000000007 and the folder is "Soundpacks/pack7/". The parsed id is
// dereferenced unchecked, so `n` must not be negative: a minus sign would land among the digits.
Soundpack makePack(int n, std::string name, std::string brand, std::string author,
                   std::string category) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return Soundpack{*Uuid::parse(id),    std::move(name),
                     std::move(brand),    std::move(author),
                     std::move(category), "Soundpacks/pack" + std::to_string(n) + "/"};
}

std::string describeMenu(const MenuModel& menu, int depth) {
    std::string text;
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    for (const MenuItem& item : menu) {
        text += indent;
        switch (item.kind) {
            case MenuItem::Kind::enableRow:
                text += (item.isOn ? "[x] " : "[ ] ") + item.title;
                break;
            case MenuItem::Kind::separator:
                text += "---";
                break;
            case MenuItem::Kind::header:
                text += "# " + item.title + (item.toolTip.empty() ? "" : " (i)");
                break;
            case MenuItem::Kind::volumeRow: {
                char value[32];
                std::snprintf(value, sizeof value, "<volume %.2f>", item.volume);
                text += value;
                break;
            }
            // %g drops trailing zeros, so 2.5 and 5.0 print as "2.5" and "5"; the chosen variation
            // follows the bar.
            case MenuItem::Kind::pitchRow: {
                text += "<pitch";
                for (float v : item.pitchValues) {
                    char value[32];
                    std::snprintf(value, sizeof value, " %g", v);
                    text += value;
                }
                char selected[32];
                std::snprintf(selected, sizeof selected, " | %g>", item.pitchVariation);
                text += selected;
                break;
            }
            case MenuItem::Kind::action:
                // A disabled action shows its title alone: check mark, bold and shortcut are left
                // out, so a test can't see them in this state.
                if (!item.isEnabled) {
                    text += "(" + item.title + ")";
                    break;
                }
                if (item.isCheckable) {
                    text += item.isOn ? "[x] " : "[ ] ";
                }
                text += (item.isBold ? "*" : "") + item.title;
                if (!item.shortcut.empty()) {
                    text += "  (" + item.shortcut + ")";
                }
                break;
        }
        text += "\n";
        // Done for every kind of row; an empty submenu adds no text.
        text += describeMenu(item.submenu, depth + 1);
    }
    return text;
}

MenuFixture::MenuFixture() = default;

// The lambdas read the fixture's fields when called, so a test may change `library` or the current
// packs after the controller exists. They hold `this`, so the controller must not outlive the
// fixture. Designated initializers have to stay in the order in which MenuBarServices declares its
// members.
MenuBarController& MenuFixture::controller() {
    if (!controller_) {
        controller_ = std::make_unique<MenuBarController>(MenuBarServices{
            .dispatcher = dispatcher,
            .center = center,
            .settings = settings,
            .appState = appState,
            .localization = localization,
            .workspace = workspace,
            .settingsWindow = features,
            .updates = features,
            .loadAllSoundpacks = [this] { return library; },
            .currentKeyboardSoundpack = [this] { return currentKeyboard; },
            .currentMouseSoundpack = [this] { return currentMouse; },
            .selectKeyboardSoundpack =
                [this](const Soundpack& pack) { selections.push_back("keyboard " + pack.name); },
            .selectMouseSoundpack =
                [this](const Soundpack& pack) { selections.push_back("mouse " + pack.name); },
            .currentDeviceKey = [] { return std::string("sink.speakers"); },
            .terminate = [this] { ++terminations; },
            .unblockedKeyboards = [this] { return utility.unblockedKeyboards(); },
            .appName = "Clatterly",
            .appVersion = "1.2.3",
            .userName = "ada",
        });
        controller_->setView(&view);
    }
    return *controller_;
}

std::string MenuFixture::menuText() {
    // Build first, then drain: work that the controller queues while being built has to run before
    // the menu is read.
    controller();
    dispatcher.drain();
    return describeMenu(controller_->menu());
}

}  // namespace clatterly::test
