/*
 * Checks that logind's PrepareForSleep signal becomes sleep and wake callbacks, with true meaning
 * sleep and false meaning wake. A private bus in the system role carries a fake logind, the client
 * under test and a peer that sends the same signal. A second test gives the source a dead
 * connection and looks at its state and its log.
 */
#include "platform/linux/dbus/LogindSleepWakeSource.h"

#include "base/Log.h"
#include "support/DbusSession.h"
#include "support/FakeDbusServices.h"
#include "support/QtApplication.h"
#include "support/WaitFor.h"

#include <QDBusMessage>

#include <gtest/gtest.h>

namespace clatterly {
namespace {

using namespace test;

TEST(LogindSleepWakeSource, FollowsPrepareForSleepFromLogindOnly) {
    ensureQtApplication();
    DbusSession systemBus(DbusSession::Role::System);
    FakeLogind logind(systemBus.address());
    ASSERT_TRUE(logind.registered());
    BusConnection client(systemBus.address());
    LogindSleepWakeSource source(client.get());
    ASSERT_TRUE(source.isListening());

    std::vector<std::string> events;
    source.setHandlers([&] { events.push_back("sleep"); }, [&] { events.push_back("wake"); });

    // The same signal from a peer that is not logind is ignored.
    BusConnection impostor(systemBus.address());
    // Sent ahead of logind's own signal: if it were accepted, the list would begin with two sleeps
    // and the final comparison would fail.
    QDBusMessage fake = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                                   QStringLiteral("PrepareForSleep"));
    fake << true;
    impostor.get().send(fake);

    logind.emitPrepareForSleep(true);
    ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
    // Emitted only after the sleep has arrived, so each wait covers exactly one signal.
    logind.emitPrepareForSleep(false);
    ASSERT_TRUE(waitFor([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"sleep", "wake"}));
}

TEST(LogindSleepWakeSource, WithoutASystemBusItSaysSoAndStaysQuiet) {
    ensureQtApplication();
    // Capturing starts before the source is constructed, because the message is expected from its
    // construction.
    LogCapture log;
    BusConnection nowhere("unix:path=/nonexistent/clatterly-system-bus");
    LogindSleepWakeSource source(nowhere.get());
    EXPECT_FALSE(source.isListening());
    EXPECT_TRUE(log.contains("No system bus; sleep and wake are not followed"));
}

}  // namespace
}  // namespace clatterly
