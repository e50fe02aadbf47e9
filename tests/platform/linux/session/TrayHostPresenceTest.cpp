// Whether a tray host is there, asked of a real X server (with and without trayer) and a
// private session bus (with and without a StatusNotifierItem watcher).
#include "support/FakeStatusNotifierWatcher.h"

#include "platform/linux/session/TrayHostPresence.h"
#include "platform/linux/x11/XcbConnection.h"
#include "support/DbusSession.h"
#include "support/QtApplication.h"
#include "support/Subprocess.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <map>

namespace clatterly::test {
namespace {

TEST(TrayHostPresence, FindsAWatcherOnTheBusOrATrayOnTheXServer) {
    ensureQtApplication();
    XvfbServer xvfb;
    DbusSession session;
    BusConnection bus(session.address());
    auto x11 = XcbConnection::open(xvfb.display());
    ASSERT_TRUE(x11);
    const auto ask = [&] { return TrayHostPresence::query(bus.get(), x11->get(), 0); };

    EXPECT_FALSE(ask().any());
    {
        FakeStatusNotifierWatcher watcher(session.address());
        ASSERT_TRUE(watcher.registered());
        EXPECT_TRUE(ask().statusNotifierWatcher);
        EXPECT_FALSE(ask().x11SystemTray);
    }
    EXPECT_TRUE(waitFor([&] { return !ask().any(); })) << "the watcher's name went with it";

    Subprocess trayer({"trayer", "--edge", "top", "--SetDockType", "true"},
                      {{"DISPLAY", xvfb.display()}});
    EXPECT_TRUE(waitFor([&] { return ask().x11SystemTray; })) << trayer.errors();
    EXPECT_FALSE(ask().statusNotifierWatcher);
    // Another screen's tray is not this one's.
    EXPECT_FALSE(TrayHostPresence::query(bus.get(), x11->get(), 1).x11SystemTray);
    // Without a bus or an X server there is nothing to find.
    EXPECT_FALSE(TrayHostPresence::query(QDBusConnection(QString()), nullptr, 0).any());
}

TEST(TrayHostPresence, KnowsAGnomeSessionByItsDesktopList) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"GNOME", true}, {"ubuntu:GNOME", true}, {"GNOME-Classic:GNOME", true},
        {"KDE", false},  {"XGNOME", false},      {"sway", false},
        {"", false},     {std::nullopt, false},
    };
    for (const auto& [desktops, gnome] : cases) {
        EXPECT_EQ(isGnomeSession([&](const char*) { return desktops; }), gnome)
            << desktops.value_or("(unset)");
    }
}

}  // namespace
}  // namespace clatterly::test
