// Clatterly on GNOME Shell 43, headless: the AppIndicator extension puts its item in the top
// bar and renders its menu; without the extension a start shows the settings window, and
// enabling the extension later brings the icon. One shell serves the whole group (it takes
// long to start); every test sets the extension as it needs it. The shell starts with it
// off, and the first test enables it while Clatterly runs.
#include "DesktopClatterly.h"

#include "support/GnomeShellDesktop.h"
#include "support/QtApplication.h"
#include "support/StatusNotifierClient.h"
#include "support/UserSession.h"
#include "support/WaitFor.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <algorithm>

namespace clatterly::test {
namespace {

class GnomeShellTray : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (std::getenv("CLATTERLY_SKIP_COMPOSITOR_TESTS") != nullptr) {
            return;
        }
        ensureQtApplication();
        session_ = new UserSession(/*withSystemBus=*/true);
        shell_ = new GnomeShellDesktop(*session_);
    }
    static void TearDownTestSuite() {
        delete shell_;
        delete session_;
        shell_ = nullptr;
        session_ = nullptr;
    }

    void SetUp() override {
        if (session_ == nullptr) {
            GTEST_SKIP() << "compositor tests are off for this build";
        }
        ASSERT_EQ(shell_->error(), "");
        ASSERT_NE(shell_->appIndicatorExtension(), "") << "no AppIndicator extension installed";
        host = std::make_unique<StatusNotifierClient>(session_->busAddress());
        clatterly = std::make_unique<DesktopClatterly>(*session_, shell_->environment());
        if (const std::string why = clatterly->unreachable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    void TearDown() override {
        clatterly.reset();
        host.reset();
    }

    // The extension's top-bar button for the item, as a JavaScript expression that finds it;
    // waits until the shell shows one.
    std::optional<QString> indicatorFor(const StatusNotifierItemAddress& item) {
        const QString owner = host->connection().interface()->serviceOwner(item.service).value();
        // The extension names the button after the item's bus name, well-known or unique.
        const QString find = QStringLiteral(
                                 "Object.keys(Main.panel.statusArea).find(k => "
                                 "k.startsWith('appindicator-') && (k.includes('%1') || "
                                 "k.includes('%2')) && Main.panel.statusArea[k].visible)")
                                 .arg(item.service, owner);
        std::optional<std::string> key;
        waitFor(
            [&] {
                key = shell_->eval(find);
                return key && key->size() > 2;
            },
            60);
        if (!key || key->size() <= 2) {
            return std::nullopt;
        }
        // Looked up anew each time: the extension may replace the button (a new key) when the
        // item registers again, as on a busy machine it can.
        return QStringLiteral("Main.panel.statusArea[%1]").arg(find);
    }

    // Clicks an actor of the shell (a JavaScript expression) in its middle with a virtual
    // pointer, as a user would; waits until it is laid out on screen first.
    bool click(const QString& actor) {
        const QString placed = QStringLiteral(
                                   "(a => a.mapped && a.get_transformed_size()[0] > 0 && "
                                   "a.get_transformed_position()[0] !== null)(%1)")
                                   .arg(actor);
        if (!waitFor([&] { return shell_->eval(placed) == "true"; }, 30)) {
            ADD_FAILURE() << "not on screen: "
                          << shell_
                                 ->eval(QStringLiteral("(a => [a.mapped, a.visible, "
                                                       "a.get_transformed_size(), "
                                                       "a.get_transformed_position()])(%1)")
                                            .arg(actor))
                                 .value_or("?");
            return false;
        }
        return shell_->eval(QStringLiteral(R"((() => {
            const {Clutter, GLib} = imports.gi;
            const actor = %1;
            const [x, y] = actor.get_transformed_position();
            const [width, height] = actor.get_transformed_size();
            const seat = Clutter.get_default_backend().get_default_seat();
            globalThis.clatterlyPointer ??=
                seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
            const pointer = globalThis.clatterlyPointer;
            pointer.notify_absolute_motion(GLib.get_monotonic_time(), x + width / 2, y + height / 2);
            pointer.notify_button(GLib.get_monotonic_time(), Clutter.BUTTON_PRIMARY,
                                  Clutter.ButtonState.PRESSED);
            pointer.notify_button(GLib.get_monotonic_time(), Clutter.BUTTON_PRIMARY,
                                  Clutter.ButtonState.RELEASED);
            return true;
        })())")
                                .arg(actor)) == "true";
    }

    // Clicks the button and returns the texts of the menu that opened once `wanted` shows in
    // them, drawn in full (the menu fades in).
    QStringList openMenu(const QString& indicator, const QStringList& wanted) {
        const QString shown =
            QStringLiteral("%1.menu.actor.visible && %1.menu.actor.opacity === 255").arg(indicator);
        const QString open = QStringLiteral("%1.menu.isOpen").arg(indicator);
        // A click the shell let pass (a pointer it had not taken in yet) is made again.
        for (int attempt = 0; attempt < 3 && shell_->eval(open) != "true"; ++attempt) {
            EXPECT_TRUE(click(indicator));
            waitFor([&] { return shell_->eval(open) == "true"; }, 10);
        }
        QStringList labels;
        waitFor(
            [&] {
                labels = menuLabels(indicator);
                return inOrder(labels, wanted) && shell_->eval(shown) == "true";
            },
            30);
        return labels;
    }

    QStringList menuLabels(const QString& indicator) {
        const auto texts = shell_->eval(
            QStringLiteral("%1.menu.isOpen ? %1.menu._getMenuItems().map(i => i.label?.text ?? "
                           "'-') : []")
                .arg(indicator));
        QStringList labels;
        const auto list = nlohmann::json::parse(texts.value_or("[]"), nullptr, false);
        if (list.is_array()) {
            for (const auto& text : list) {
                labels << QString::fromStdString(text.is_string() ? text.get<std::string>() : "");
            }
        }
        return labels;
    }

    static bool hasWindow() {
        const auto ids = shell_->windowIds();
        return std::find(ids.begin(), ids.end(), kAppId) != ids.end();
    }

    QStringList rows() const {
        return {QStringLiteral("Clatterly"),           menuText("volumeTitle", "en"),
                menuText("pitchVariationTitle", "en"), menuText("quickOptionsTitle", "en"),
                menuText("settingsTitle", "en"),       menuText("quitTitle", "en")};
    }

    static UserSession* session_;
    static GnomeShellDesktop* shell_;
    std::unique_ptr<StatusNotifierClient> host;
    std::unique_ptr<DesktopClatterly> clatterly;
};

UserSession* GnomeShellTray::session_ = nullptr;
GnomeShellDesktop* GnomeShellTray::shell_ = nullptr;

TEST_F(GnomeShellTray, WithoutTheExtensionTheWindowShowsAndEnablingItLaterBringsTheIcon) {
    ASSERT_TRUE(shell_->setAppIndicatorEnabled(false)) << shell_->log();
    ASSERT_TRUE(clatterly->start()) << clatterly->log();
    EXPECT_TRUE(waitFor([] { return hasWindow(); }, 30))
        << testing::PrintToString(shell_->windowIds()) << clatterly->log();
    const auto window = screenshotPath("wayland-gnome-no-extension-window");
    EXPECT_TRUE(shell_->screenshot(window) && keepScreenshot(window));

    ASSERT_TRUE(shell_->setAppIndicatorEnabled(true)) << shell_->log();
    const auto item = clatterly->waitForItem(*host);
    ASSERT_TRUE(item) << clatterly->log();
    // What a host reads first, all properties at once, names the item and its menu.
    QDBusMessage getAll = QDBusMessage::createMethodCall(
        item->service, item->path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    getAll.setArguments({QStringLiteral("org.kde.StatusNotifierItem")});
    const QDBusMessage all = host->connection().call(getAll, QDBus::Block, 10000);
    EXPECT_EQ(all.type(), QDBusMessage::ReplyMessage) << all.errorMessage().toStdString();
    const auto indicator = indicatorFor(*item);
    ASSERT_TRUE(indicator) << shell_->eval("Object.keys(Main.panel.statusArea)").value_or("");
    const QStringList labels = openMenu(*indicator, rows());
    EXPECT_TRUE(inOrder(labels, rows()))
        << labels.join(QStringLiteral(" | ")).toStdString()
        << "\nin the top bar: " << shell_->eval("Object.keys(Main.panel.statusArea)").value_or("")
        << "\nregistered: " << host->registeredItems().size() << "\n"
        << shell_->log();
    shell_->eval(QStringLiteral("%1.menu.close(); true").arg(*indicator));
}

TEST_F(GnomeShellTray, TheIconIsInTheTopBarItsMenuHasTheRowsAndQuitEndsClatterly) {
    ASSERT_TRUE(shell_->setAppIndicatorEnabled(true)) << shell_->log();
    ASSERT_TRUE(clatterly->start()) << clatterly->log();
    const auto item = clatterly->waitForItem(*host);
    ASSERT_TRUE(item) << clatterly->log();
    const auto indicator = indicatorFor(*item);
    ASSERT_TRUE(indicator) << shell_->eval("Object.keys(Main.panel.statusArea)").value_or("");
    EXPECT_FALSE(hasWindow()) << "with a tray, a start from the launcher opens nothing";
    // The top bar shows the item's own icon: the extension keeps none when it cannot load it.
    EXPECT_TRUE(waitFor(
        [&] { return shell_->eval(QStringLiteral("!!%1._icon?.gicon").arg(*indicator)) == "true"; },
        30));

    const QStringList labels = openMenu(*indicator, rows());
    EXPECT_TRUE(inOrder(labels, rows())) << labels.join(QStringLiteral(" | ")).toStdString();
    const auto shot = screenshotPath("wayland-gnome-tray-menu");
    EXPECT_TRUE(shell_->screenshot(shot) && keepScreenshot(shot));

    // The shell's own Quit row sends the click over the item's menu.
    const qsizetype quit = labels.indexOf(menuText("quitTitle", "en"));
    ASSERT_GE(quit, 0);
    EXPECT_TRUE(click(QStringLiteral("%1.menu._getMenuItems()[%2]").arg(*indicator).arg(quit)));

    EXPECT_EQ(clatterly->process().wait(std::chrono::seconds(30)), 0) << clatterly->log();
}

}  // namespace
}  // namespace clatterly::test
