// Clatterly on sway, a wlroots compositor, headless: with waybar as the tray (a real
// StatusNotifierItem host) its item and menu are driven as waybar drives them; without a
// tray the first start shows the settings window, and a waybar started later gets the icon.
#include "DesktopClatterly.h"

#include "support/QtApplication.h"
#include "support/StatusNotifierClient.h"
#include "support/SwayDesktop.h"
#include "support/UserSession.h"
#include "support/WaitFor.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace clatterly::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<std::string>& list, const std::string& wanted) {
    return std::find(list.begin(), list.end(), wanted) != list.end();
}

// Takes a screenshot, does `action` and waits until the screen below the bar shows
// something else (the menu, drawn once its host has read it); saves that.
bool screenshotOfChange(SwayDesktop& sway, const fs::path& png,
                        const std::function<void()>& action) {
    const QRect belowTheBar(0, 40, 1280, 760);
    const fs::path before = fs::path(png).replace_extension(".before.png");
    if (!sway.screenshot(before)) {
        return false;
    }
    const QImage unchanged = QImage(QString::fromStdString(before.string())).copy(belowTheBar);
    fs::remove(before);
    action();
    return waitFor(
        [&] {
            return sway.screenshot(png) &&
                   QImage(QString::fromStdString(png.string())).copy(belowTheBar) != unchanged;
        },
        20);
}

class SwayTray : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("CLATTERLY_SKIP_COMPOSITOR_TESTS") != nullptr) {
            GTEST_SKIP() << "compositor tests are off for this build";
        }
        ensureQtApplication();
        ASSERT_EQ(session.error(), "");
        ASSERT_EQ(sway.error(), "");
        if (const std::string why = clatterly.unreachable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    UserSession session;
    SwayDesktop sway{session};
    StatusNotifierClient host{session.busAddress()};
    DesktopClatterly clatterly{session, sway.environment(), "de"};
};

TEST_F(SwayTray, WaybarShowsTheItemAndEveryMenuRowDoesWhatItSays) {
    ASSERT_TRUE(sway.startWaybar()) << sway.waybar()->errors();
    ASSERT_TRUE(clatterly.start()) << clatterly.log();
    const auto item = clatterly.waitForItem(host);
    ASSERT_TRUE(item) << clatterly.log();
    EXPECT_TRUE(host.property(*item, "ItemIsMenu").toBool()) << "a left click opens the menu";
    EXPECT_TRUE(host.property(*item, "IconName").toString().endsWith(QStringLiteral("-symbolic")))
        << host.property(*item, "IconName").toString().toStdString();
    EXPECT_TRUE(sway.appIds().empty()) << "with a tray, a start from the launcher opens nothing";

    // The rows, in German, in the order of the menu.
    const auto menu = host.menu(*item);
    ASSERT_TRUE(menu) << host.lastError();
    const QStringList rows = menu->childLabels();
    const auto de = [](const char* key) { return menuText(key, "de"); };
    EXPECT_TRUE(inOrder(rows, {QStringLiteral("Clatterly"), de("volumeTitle"),
                               de("pitchVariationTitle"), de("keyboardTitle"), de("mouseTitle"),
                               de("quickOptionsTitle"), de("settingsTitle"), de("quitTitle")}))
        << rows.join(QStringLiteral(" | ")).toStdString();
    ASSERT_FALSE(menu->children.empty());
    const DbusMenuNode& switchRow = menu->children.front();
    EXPECT_EQ(switchRow.toggleState(), 1);

    // waybar opens the menu on a click on the icon, at the right end of the bar.
    ASSERT_TRUE(sway.movePointer(1280 - 18, 15));
    const auto shot = screenshotPath("wayland-sway-tray-menu");
    EXPECT_TRUE(screenshotOfChange(sway, shot, [&] { sway.click(1); }));
    EXPECT_TRUE(keepScreenshot(shot));
    sway.movePointer(640, 400);
    sway.click(1);

    // The switch: key sounds go off.
    EXPECT_EQ(host.click(*item, switchRow.id), std::nullopt);
    EXPECT_TRUE(clatterly.waitForStatus("Sounds:          disabled")) << clatterly.status();

    // waybar's middle click on the icon switches them on again.
    sway.movePointer(1280 - 18, 15);
    sway.click(2);
    EXPECT_TRUE(clatterly.waitForStatus("Sounds:          enabled")) << clatterly.status();

    // Ids read before those rebuilds still name the same rows: a volume entry sets the volume.
    const DbusMenuNode* volume = menu->find(de("volumeTitle"));
    ASSERT_NE(volume, nullptr);
    const auto thirty = std::find_if(
        volume->children.begin(), volume->children.end(),
        [](const DbusMenuNode& row) { return row.label().startsWith(QStringLiteral("30")); });
    ASSERT_NE(thirty, volume->children.end()) << volume->childLabels().join(' ').toStdString();
    EXPECT_EQ(host.click(*item, thirty->id), std::nullopt);
    EXPECT_TRUE(waitFor([&] {
        const auto volumes = clatterly.settings().value("perDeviceVolume", nlohmann::json());
        return volumes.is_object() && !volumes.empty() &&
               std::abs(volumes.begin()->get<double>() - 0.3) < 0.001;
    })) << clatterly.settings().dump();

    // A pack entry selects the pack.
    const DbusMenuNode* sparrow = menu->find(QStringLiteral("Sparrow Clicky"));
    ASSERT_NE(sparrow, nullptr);
    EXPECT_EQ(host.click(*item, sparrow->id), std::nullopt);
    EXPECT_TRUE(clatterly.waitForStatus("Keyboard pack:   Sparrow Clicky")) << clatterly.status();

    // The menu read now shows what they did.
    const auto after = host.menu(*item);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->children.front().toggleState(), 1);
    const DbusMenuNode* selected = after->find(QStringLiteral("Sparrow Clicky"));
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->toggleState(), 1);

    // Settings... opens the window, with the desktop entry's app id.
    const DbusMenuNode* settingsRow = menu->find(de("settingsTitle"));
    const DbusMenuNode* quitRow = menu->find(de("quitTitle"));
    ASSERT_TRUE(settingsRow != nullptr && quitRow != nullptr);
    EXPECT_EQ(host.click(*item, settingsRow->id), std::nullopt);
    EXPECT_TRUE(waitFor([&] { return contains(sway.appIds(), kAppId); }))
        << sway.swaymsg({"-t", "get_tree"});

    // Quit ends the program.
    EXPECT_EQ(host.click(*item, quitRow->id), std::nullopt);
    EXPECT_EQ(clatterly.process().wait(std::chrono::seconds(30)), 0) << clatterly.log();
}

TEST_F(SwayTray, WithoutATrayTheWindowShowsAndAWaybarStartedLaterGetsTheIcon) {
    ASSERT_TRUE(clatterly.start()) << clatterly.log();
    EXPECT_TRUE(waitFor([&] { return contains(sway.appIds(), kAppId); }, 30))
        << sway.swaymsg({"-t", "get_tree"}) << clatterly.log();
    const auto window = screenshotPath("wayland-sway-no-tray-window");
    EXPECT_TRUE(sway.screenshot(window) && keepScreenshot(window));

    ASSERT_TRUE(sway.startWaybar()) << sway.waybar()->errors();
    const auto item = clatterly.waitForItem(host);
    ASSERT_TRUE(item) << clatterly.log();
    const auto menu = host.menu(*item);
    ASSERT_TRUE(menu) << host.lastError();
    EXPECT_TRUE(inOrder(menu->childLabels(),
                        {menuText("settingsTitle", "de"), menuText("quitTitle", "de")}));
    EXPECT_TRUE(clatterly.running());
}

}  // namespace
}  // namespace clatterly::test
