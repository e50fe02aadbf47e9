/*
 * Builds the tray menu through a fixture with a recording view, settings and dispatcher, and
 * compares it, written out as text, with the expected rows. Changes to settings, language or flags
 * only queue a rebuild, so a test that reads controller().menu() sees the old rows until the queue
 * is drained; menuText() returns the rows with the change applied. A primary click on the icon and
 * a direct rebuildMenu() take effect at once. Other tests activate rows and check what reaches the
 * settings, the view, the workspace and the feature recorder. The last test covers the shell
 * command offered for granting access.
 */
#include "support/MenuFixture.h"

#include "settings/SettingsEngine.h"
#include "ui/PermissionHelp.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace clatterly {
namespace {

using namespace test;

// These constants are the menu as describeMenu() writes it, one row to a line: [x] or [ ] for a
// switch, # for a heading, * for a bold brand, (i) for a row with a tool tip, and two more spaces
// for rows of a submenu.
const std::string kTop =
    "[x] Clatterly\n"
    "---\n";
// Holds the fixture's starting values as text: volume 0.50 and, after the bar, pitch variation 0.
// The numbers before the bar are the choices on offer. A test that changes either value can't use
// this constant to find its place in the menu.
const std::string kVolumeAndPitch =
    "# Volume\n"
    "<volume 0.50>\n"
    "---\n"
    "# Pitch Variation (i)\n"
    "<pitch 0 2.5 5 7.5 10 | 0>\n"
    "---\n";
const std::string kQuickOptionsAndSettings =
    "Quick Options...\n"
    "  [ ] Launch Clatterly at login\n"
    "  [ ] Disable sound for modifier keys\n"
    "  [ ] Ignore rapid key events\n"
    "  [ ] Auto-mute with music apps\n"
    "  ---\n"
    "  (Version 1.2.3)\n"
    "  About this version\n"
    "  ---\n"
    "  Check for updates...\n"
    "Settings...  (Ctrl+,)\n"
    "---\n";
const std::string kQuit = "Quit  (Ctrl+Q)\n";

// The rows between the pitch row's separator and "Quick Options...": the soundpack sections
// and the separator after them.
std::string soundpackSections(const std::string& menu) {
    // Needs the volume and pitch rows at their starting values, since the search is for their
    // exact text. The separator that closes the pitch row belongs to that text and so is not part
    // of the result.
    const size_t start = menu.find(kVolumeAndPitch) + kVolumeAndPitch.size();
    return menu.substr(start, menu.find("Quick Options...") - start);
}

class MenuBarControllerTest : public ::testing::Test, public MenuFixture {};

TEST_F(MenuBarControllerTest, SoundpackSectionsAsTables) {
    // The names are picked for their order: "apple" is lower case, two packs are both called
    // "Ditto", and an empty author gives a brand without a "by" heading. The fifth argument puts a
    // pack in the mouse section; without it the pack is a keyboard one.
    const Soundpack cedar = makePack(1, "Cedar", "Acme", "Zoe");
    const Soundpack birch = makePack(2, "Birch", "Acme", "Zoe");
    const Soundpack apple = makePack(3, "apple", "Acme", "Al");
    const Soundpack zed = makePack(4, "Zed", "Acme", "Al");
    const Soundpack plain = makePack(5, "Plain", "bare", "");
    const Soundpack ditto = makePack(6, "Ditto", "Bolt", "");
    const Soundpack dittoAgain = makePack(7, "Ditto", "Bolt", "");
    const Soundpack pebble = makePack(8, "Pebble", "Rock", "Ann", "mouse");
    const Soundpack cobble = makePack(9, "Cobble", "Rock", "Ann", "mouse");
    struct Case {
        const char* name;
        std::vector<Soundpack> library;
        std::optional<Soundpack> keyboard;
        std::optional<Soundpack> mouse;
        std::string expected;
    };
    // Authors are sorted and not taken in scan order: Zoe's packs come first in the library, yet
    // "by Al" is the first group. Names compare by code point, so "Zed" stands before "apple"
    // because Z (0x5A) is less than a (0x61). Each author group ends in its own separator inside
    // the submenu, and one more closes the sections even when there are no packs.
    const Case cases[] = {
        {"no soundpacks at all", {}, {}, {}, "---\n"},
        {"no mouse packs: no mouse header, the separator stays",
         {plain},
         plain,
         {},
         "# Keyboard\n"
         "*bare\n"
         "  [x] Plain\n"
         "  ---\n"
         "---\n"},
        {"two authors: first author's group first, names sorted, a separator after each",
         {cedar, birch, zed, apple},
         birch,
         {},
         "# Keyboard\n"
         "*Acme\n"
         "  # by Al\n"
         "  [ ] Zed\n"
         "  [ ] apple\n"
         "  ---\n"
         "  # by Zoe\n"
         "  [x] Birch\n"
         "  [ ] Cedar\n"
         "  ---\n"
         "---\n"},
        {"brands by code point (upper case first); equal names keep scan order; no current",
         {plain, dittoAgain, ditto, cedar},
         {},
         {},
         "# Keyboard\n"
         "Acme\n"
         "  # by Zoe\n"
         "  [ ] Cedar\n"
         "  ---\n"
         "Bolt\n"
         "  [ ] Ditto\n"
         "  [ ] Ditto\n"
         "  ---\n"
         "bare\n"
         "  [ ] Plain\n"
         "  ---\n"
         "---\n"},
        {"keyboard and mouse: one bold brand each, the current pack's",
         {pebble, ditto, cobble, plain},
         ditto,
         cobble,
         "# Keyboard\n"
         "*Bolt\n"
         "  [x] Ditto\n"
         "  ---\n"
         "bare\n"
         "  [ ] Plain\n"
         "  ---\n"
         "# Mouse\n"
         "*Rock\n"
         "  # by Ann\n"
         "  [x] Cobble\n"
         "  [ ] Pebble\n"
         "  ---\n"
         "---\n"},
        {"a current pack that is no longer installed marks nothing",
         {plain},
         cedar,
         {},
         "# Keyboard\n"
         "bare\n"
         "  [ ] Plain\n"
         "  ---\n"
         "---\n"},
    };
    // Each case replaces the library and both current packs, so nothing carries over from the case
    // before. rebuildMenu() is called directly, which makes the new rows readable without draining
    // the queue.
    for (const Case& c : cases) {
        library = c.library;
        currentKeyboard = c.keyboard;
        currentMouse = c.mouse;
        controller().rebuildMenu();
        EXPECT_EQ(soundpackSections(describeMenu(controller().menu())), c.expected) << c.name;
    }
}

TEST_F(MenuBarControllerTest, WholeMenuWithPermissionAndUpdateSections) {
    library = {makePack(1, "Cedar", "Acme", "")};
    currentKeyboard = library[0];
    const std::string packs =
        "# Keyboard\n"
        "*Acme\n"
        "  [x] Cedar\n"
        "  ---\n"
        "---\n";
    struct Case {
        bool needsAuthorization;
        bool hasUpdate;
        std::string expected;
    };
    // The two optional sections have fixed places: the permission rows go between the master
    // switch and the volume, the update rows between Settings and Quit. Each brings its own
    // separator, so the rows around it read the same with or without it.
    const Case cases[] = {
        {false, false, kTop + kVolumeAndPitch + packs + kQuickOptionsAndSettings + kQuit},
        {true, false,
         kTop +
             "# ⚠️ Missing Permissions\n"
             "Grant Access\n"
             "Open docs\n"
             "---\n" +
             kVolumeAndPitch + packs + kQuickOptionsAndSettings + kQuit},
        {false, true,
         kTop + kVolumeAndPitch + packs + kQuickOptionsAndSettings +
             "# New Version Is Available!\n"
             "↺ Update Now\n"
             "---\n" +
             kQuit},
    };
    // Both flags are set in each case because the controller is shared by the loop: the third case
    // has to take away the permission section that the second one added.
    for (const Case& c : cases) {
        controller().setNeedsAuthorization(c.needsAuthorization);
        controller().setHasUpdate(c.hasUpdate);
        EXPECT_EQ(menuText(), c.expected);
    }
}

TEST_F(MenuBarControllerTest, WhileCleaningModeIsOnTheKeyboardsItCannotBlockAreListed) {
    // Cuts the menu off where the volume heading starts. If that text were not found, substr()
    // would return the whole menu and the comparison with kTop would fail.
    const auto top = [&] {
        const std::string menu = menuText();
        return menu.substr(0, menu.find(kVolumeAndPitch));
    };
    utility.setCleaningMode(true);
    EXPECT_EQ(top(), kTop);
    // The flag in the middle chooses the tool tip: true says that another program holds the
    // keyboard, false that the system refused. The error text at the end appears in neither.
    utility.noteUnblockedKeyboard({"Clatter Labs USB Keyboard", true, "Device or resource busy"});
    utility.noteUnblockedKeyboard({"Old Keyboard", false, "Bad address"});
    EXPECT_EQ(top(), kTop +
                         "# ⚠️ Not Blocked by Cleaning Mode\n"
                         "# Clatter Labs USB Keyboard (i)\n"
                         "# Old Keyboard (i)\n"
                         "---\n");
    // Read after top() has brought the model up to date. Row 0 is the switch, 1 the separator and
    // 2 the section's heading, so the two keyboards are rows 3 and 4, in the order they were
    // reported.
    const MenuModel& menu = controller().menu();
    EXPECT_EQ(menu[3].toolTip,
              "Another program, such as a key remapper, holds this keyboard; its keys still "
              "reach your apps.");
    EXPECT_EQ(menu[4].toolTip,
              "The system refused to block this keyboard; its keys still reach your apps.");

    // Off, the list goes; one told after that (the reader was slower) is not shown.
    utility.setCleaningMode(false);
    EXPECT_EQ(top(), kTop);
    utility.noteUnblockedKeyboard({"Clatter Labs USB Keyboard", true, "Device or resource busy"});
    EXPECT_EQ(top(), kTop);
}

TEST_F(MenuBarControllerTest, LanguageChangeRetitlesEveryRowAtTheNextRebuild) {
    library = {makePack(1, "Cedar", "Acme", "Kai"), makePack(2, "Pebble", "Rock", "", "mouse")};
    currentKeyboard = library[0];
    // Both optional sections are turned on so that their headings and commands are checked in
    // German as well.
    controller().setNeedsAuthorization(true);
    controller().setHasUpdate(true);
    const std::string english = menuText();

    localization.setCurrent(AppLanguage::german);
    // Nothing changes inside the poster's call; the rebuild is queued.
    EXPECT_EQ(describeMenu(controller().menu()), english);
    // Pack, brand and author names are data and stay as they are. The numbers in angle brackets
    // are written by the test's own description of the controls and keep the point in German too.
    EXPECT_EQ(menuText(),
              "[x] Clatterly\n"
              "---\n"
              "# ⚠️ Fehlende Berechtigungen\n"
              "Zugriff erlauben\n"
              "Dokumentation öffnen\n"
              "---\n"
              "# Lautstärke\n"
              "<volume 0.50>\n"
              "---\n"
              "# Tonhöhenvariation (i)\n"
              "<pitch 0 2.5 5 7.5 10 | 0>\n"
              "---\n"
              "# Tastatur\n"
              "*Acme\n"
              "  # by Kai\n"
              "  [x] Cedar\n"
              "  ---\n"
              "# Maus\n"
              "Rock\n"
              "  [ ] Pebble\n"
              "  ---\n"
              "---\n"
              "Schnelloptionen...\n"
              "  [ ] Clatterly bei der Anmeldung öffnen\n"
              "  [ ] Ton für Sondertasten deaktivieren\n"
              "  [ ] Zu schnelle Tastenanschläge ignorieren\n"
              "  [ ] Bei Musik-Apps automatisch stummschalten\n"
              "  ---\n"
              "  (Version 1.2.3)\n"
              "  Über diese Version\n"
              "  ---\n"
              "  Nach Updates suchen...\n"
              "Einstellungen...  (Ctrl+,)\n"
              "---\n"
              "# Eine neue Version ist verfügbar!\n"
              "↺ Jetzt aktualisieren\n"
              "---\n"
              "Beenden  (Ctrl+Q)\n");
    // With the permission section shown, the pitch heading is row 9: switch and separator (0 and
    // 1), four permission rows (2 to 5), three volume rows (6 to 8), then the pitch heading.
    const auto& tip = controller().menu()[9];
    EXPECT_EQ(tip.toolTip, localization.pitchVariationDescription());
}

TEST_F(MenuBarControllerTest, RowsShowTheLiveSettings) {
    // Volumes are kept per device. The second device gets a different value to show that the
    // slider takes that of "sink.speakers", 0.37, and not the last one written.
    settings.setVolumeForDevice(0.37f, "sink.speakers");
    settings.setVolumeForDevice(0.9f, "sink.other");
    settings.setPitchVariation(7.5f);
    settings.setIgnoreRapidKeyEvents(true);
    appState.setEnabled(false);
    const std::string menu = menuText();
    EXPECT_NE(menu.find("[ ] Clatterly\n"), std::string::npos);
    EXPECT_NE(menu.find("<volume 0.37>"), std::string::npos);
    EXPECT_NE(menu.find("<pitch 0 2.5 5 7.5 10 | 7.5>"), std::string::npos);
    EXPECT_NE(menu.find("  [x] Ignore rapid key events"), std::string::npos);
    EXPECT_EQ(view.alpha, MenuBarController::disabledIconAlpha);
}

TEST_F(MenuBarControllerTest, ClicksOnTheIcon) {
    int stateChanges = 0;
    center.addObserver(SettingsEngine::appStateDidChange, [&] { ++stateChanges; });
    // Builds the menu before the count is taken, so that the numbers below come from the clicks
    // alone.
    menuText();
    const int rebuilds = view.rebuilds;

    // The primary click rebuilds at once and opens the menu.
    controller().onStatusBarIconClick(MenuBarController::Click::primary);
    EXPECT_EQ(view.rebuilds, rebuilds + 1);
    EXPECT_EQ(view.popUps, 1);

    // The secondary click flips the switch, dims the icon, opens nothing and rebuilds later.
    controller().onStatusBarIconClick(MenuBarController::Click::secondary);
    EXPECT_FALSE(appState.isEnabled());
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(view.alpha, 0.3);
    EXPECT_EQ(view.popUps, 1);
    // Still one more than at the start: the rebuild caused by the secondary click waits in the
    // queue until menuText() is called.
    EXPECT_EQ(view.rebuilds, rebuilds + 1);
    // 14 is the length of "[ ] Clatterly\n", the first row with its line break.
    EXPECT_EQ(menuText().substr(0, 14), "[ ] Clatterly\n");

    controller().onStatusBarIconClick(MenuBarController::Click::secondary);
    EXPECT_TRUE(appState.isEnabled());
    EXPECT_EQ(view.alpha, 1.0);
    // A click of any other kind must neither flip the switch nor open the menu.
    controller().onStatusBarIconClick(MenuBarController::Click::other);
    EXPECT_TRUE(appState.isEnabled());
    EXPECT_EQ(view.popUps, 1);
}

TEST_F(MenuBarControllerTest, NotificationsAndSettersRebuildOnlyFromTheMainQueue) {
    // Brings the menu up to date first, so that no rebuild left from the set-up is counted in the
    // first case.
    menuText();
    struct Case {
        const char* name;
        std::function<void()> change;
        int rebuilds;
    };
    // Rebuilds are not merged: a notification observed twice costs two.
    // setNeedsAuthorization(false) repeats the value the controller already has and still queues
    // one, so the setter does not compare old and new.
    const Case cases[] = {
        {"settingsDidChange", [&] { center.post(SettingsEngine::settingsDidChange); }, 1},
        {"soundpackLibraryDidChange (observed twice)",
         [&] { center.post(SettingsEngine::soundpackLibraryDidChange); }, 2},
        {"appStateDidChange", [&] { center.post(SettingsEngine::appStateDidChange); }, 1},
        {"languageDidChange", [&] { center.post(SettingsEngine::languageDidChange); }, 1},
        {"setNeedsAuthorization", [&] { controller().setNeedsAuthorization(false); }, 1},
        {"setHasUpdate", [&] { controller().setHasUpdate(false); }, 1},
        {"a pitch button", [&] { controller().selectPitchVariation(5); }, 2},
        {"volumeDidChange is not shown by a rebuild",
         [&] { center.post(SettingsEngine::volumeDidChange); }, 0},
    };
    for (const Case& c : cases) {
        const int before = view.rebuilds;
        c.change();
        // The count must not move before drain(). A rebuild inside the call would replace rows
        // while the code that posted the change may still be using them.
        EXPECT_EQ(view.rebuilds, before) << c.name;
        dispatcher.drain();
        EXPECT_EQ(view.rebuilds, before + c.rebuilds) << c.name;
    }
    EXPECT_EQ(settings.pitchVariation(), 5);
}

TEST_F(MenuBarControllerTest, QuickOptionsReturnTheirNewStateAtOnce) {
    menuText();
    // Without packs or optional sections "Quick Options..." is row 9: switch and separator, three
    // volume rows, three pitch rows, and the lone separator of the empty soundpack sections. Its
    // nine rows include two separators, so the four switches are rows 0 to 3.
    const MenuModel& quickOptions = controller().menu()[9].submenu;
    ASSERT_EQ(quickOptions.size(), 9u);
    struct Case {
        size_t row;
        std::function<bool()> setting;
    };
    const Case cases[] = {
        {0, [&] { return settings.openAtLogin(); }},
        {1, [&] { return settings.disableModifierKeys(); }},
        {2, [&] { return settings.ignoreRapidKeyEvents(); }},
        {3, [&] { return settings.autoMuteOnMusicPlayback(); }},
    };
    for (const Case& c : cases) {
        // A copy, because drain() rebuilds the menu under it. The copy still says "off" when it is
        // activated the second time, yet the answer must be false: the new state comes from the
        // setting and not from the row that was clicked.
        const MenuItem item = controller().menu()[9].submenu[c.row];
        EXPECT_EQ(controller().activate(item), std::optional<bool>(true)) << item.title;
        EXPECT_TRUE(c.setting()) << item.title;
        dispatcher.drain();
        EXPECT_TRUE(controller().menu()[9].submenu[c.row].isOn) << item.title;
        EXPECT_EQ(controller().activate(item), std::optional<bool>(false)) << item.title;
        EXPECT_FALSE(c.setting()) << item.title;
    }
}

TEST_F(MenuBarControllerTest, ActionHandlers) {
    const Soundpack keys = makePack(1, "Keys", "Acme", "");
    const Soundpack clicks = makePack(2, "Clicks", "Acme", "", "mouse");
    library = {keys, clicks};
    // The commands for access, documentation and upgrading have rows only while these two sections
    // are shown, and find() below can reach only rows that exist.
    controller().setNeedsAuthorization(true);
    controller().setHasUpdate(true);
    menuText();
    // Looks through the top level and one level of submenus and returns the first match as a copy,
    // which stays valid after a rebuild. A missing row is reported as a failure, but the test goes
    // on with an empty item.
    const auto find = [&](MenuAction action) {
        for (const MenuItem& item : controller().menu()) {
            if (item.action == action) {
                return item;
            }
            for (const MenuItem& sub : item.submenu) {
                if (sub.action == action) {
                    return sub;
                }
            }
        }
        ADD_FAILURE() << "no row for action " << static_cast<int>(action);
        return MenuItem{};
    };

    controller().activate(find(MenuAction::openAccessibilitySettings));
    EXPECT_EQ(view.grantAccessCommands, std::vector<std::string>{"sudo usermod -aG input ada"});

    controller().activate(find(MenuAction::openPermissionsDocs));
    controller().activate(find(MenuAction::openChangelog));
    ::setenv("CLATTERLY_SITE_URL", "http://localhost:8080/site/", 1);
    // The variable is read at each click, so the new address counts without building the
    // controller again. Its trailing slash is not doubled when the path is added.
    controller().activate(find(MenuAction::openPermissionsDocs));
    // Anything but a plain web address is not handed to the desktop.
    for (const char* base : {"file:///etc", "javascript:alert(1)", "https://a b"}) {
        ::setenv("CLATTERLY_SITE_URL", base, 1);
        controller().activate(find(MenuAction::openPermissionsDocs));
        controller().activate(find(MenuAction::openChangelog));
    }
    ::unsetenv("CLATTERLY_SITE_URL");
    // Three entries: two from the default site and one from the override. The six clicks made in
    // the loop with unusable addresses add none.
    EXPECT_EQ(
        workspace.opened,
        (std::vector<std::string>{
            "https://clatterly.app/docs/1.2.3/getting-started/permissions", "https://clatterly.app",
            "http://localhost:8080/site/docs/1.2.3/getting-started/permissions"}));

    // Soundpack items select by their pack's category.
    for (const MenuItem& brand : controller().menu()) {
        // The loop walks the live model, so it relies on activate() leaving the rebuild to the
        // queue; replacing the rows here would invalidate the references.
        for (const MenuItem& item : brand.submenu) {
            if (item.action == MenuAction::changeSoundpack) {
                controller().activate(item);
            }
        }
    }
    // An item that carries no pack selects nothing, so the list below has just the two real
    // selections.
    controller().changeSoundpack(MenuItem{.action = MenuAction::changeSoundpack});
    EXPECT_EQ(selections, (std::vector<std::string>{"keyboard Keys", "mouse Clicks"}));

    controller().activate(find(MenuAction::openSettings));
    controller().activate(find(MenuAction::checkForUpdates));
    controller().activate(find(MenuAction::copyUpgradeCommand));
    EXPECT_EQ(features.calls,
              (std::vector<std::string>{"openSettings", "checkForUpdates", "copyUpgradeCommand"}));

    // The switch row flips the master switch like a secondary click.
    EXPECT_EQ(controller().activate(controller().menu()[0]), std::optional<bool>(false));
    EXPECT_FALSE(appState.isEnabled());
    EXPECT_EQ(view.alpha, 0.3);

    controller().changeVolume(0.42);
    EXPECT_FLOAT_EQ(settings.volumeForDevice("sink.speakers"), 0.42f);

    controller().showImportFailure("not a zip file");
    EXPECT_EQ(view.importFailures, std::vector<std::string>{"not a zip file"});

    // Checked before Quit is activated, to show that none of the actions above ended the program.
    EXPECT_EQ(terminations, 0);
    controller().activate(find(MenuAction::quitApp));
    EXPECT_EQ(terminations, 1);
}

TEST(PermissionHelpTest, GrantAccessCommandNamesExactlyThisUser) {
    // Names made of plain characters, dots and inner hyphens stay bare; others are put in single
    // quotes, where the shell expands nothing. A quote inside the name closes the string, adds an
    // escaped quote and opens it again. A name starting with a hyphen also gets "--" before it, so
    // that usermod does not take it for an option.
    const std::pair<const char*, const char*> cases[] = {
        {"ada", "sudo usermod -aG input ada"},
        {"first.last-2", "sudo usermod -aG input first.last-2"},
        {"bob; rm -rf ~", "sudo usermod -aG input 'bob; rm -rf ~'"},
        {"o'neil", "sudo usermod -aG input 'o'\\''neil'"},
        {"-x", "sudo usermod -aG input -- '-x'"},
        {"$(id)", "sudo usermod -aG input '$(id)'"},
    };
    for (const auto& [user, command] : cases) {
        EXPECT_EQ(PermissionHelp::grantAccessCommand(user), command);
    }
}

}  // namespace
}  // namespace clatterly
