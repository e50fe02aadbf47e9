/*
 * Drives the notifier against a fake notification server on a private session bus. The fixture
 * turns each callback into a return value: a request goes out, waitFor waits for the callback, and
 * the stored answer is compared. The fake server keeps what it was sent, so the tests check the
 * notification fields and which ids were closed as well as the answers. Tests that need a server
 * create it themselves, and its absence is the failure case.
 */
#include "platform/linux/dbus/DbusUserNotifier.h"

#include "support/DbusSession.h"
#include "support/FakeDbusServices.h"
#include "support/QtApplication.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace clatterly {
namespace {

using namespace test;

class DbusUserNotifierTest : public ::testing::Test {
  protected:
    DbusUserNotifierTest() { ensureQtApplication(); }

    // An empty optional means no answer came in time, which is unequal to either pair the test
    // compares with.
    std::optional<std::pair<bool, std::string>> authorize() {
        std::optional<std::pair<bool, std::string>> answer;
        notifier_.requestAuthorization(
            [&](bool granted, std::string error) { answer.emplace(granted, error); });
        waitFor([&] { return answer.has_value(); });
        return answer;
    }

    std::optional<std::string> deliver(const std::string& title, const std::string& body) {
        std::optional<std::string> answer;
        notifier_.deliver(title, body, [&](std::string error) { answer = error; });
        waitFor([&] { return answer.has_value(); });
        return answer;
    }

    // Declaration order matters: the client needs the session's address and the notifier needs the
    // client's connection. Destruction runs the other way, so the bus goes last.
    DbusSession session_;
    BusConnection client_{session_.address()};
    DbusUserNotifier notifier_{client_.get()};
};

TEST_F(DbusUserNotifierTest, AuthorizedExactlyWhenTheServiceAnswers) {
    EXPECT_EQ(authorize(), std::make_pair(false, std::string()));
    FakeNotificationServer server(session_.address());
    ASSERT_TRUE(server.registered());
    EXPECT_EQ(authorize(), std::make_pair(true, std::string()));
}

TEST_F(DbusUserNotifierTest, DeliversAndClosesOnlyItsOwnNotifications) {
    FakeNotificationServer server(session_.address());
    EXPECT_EQ(deliver("Clatterly", "Disabled"), "");
    EXPECT_EQ(deliver("Clatterly", "Enabled"), "");
    ASSERT_EQ(server.notifications().size(), 2u);
    const auto& first = server.notifications()[0];
    EXPECT_EQ(first.appName, "Clatterly");
    EXPECT_EQ(first.summary, "Clatterly");
    EXPECT_EQ(first.body, "Disabled");
    EXPECT_TRUE(first.hints.value("suppress-sound").toBool());
    // Desktops group notifications and find their icon by the installed desktop entry.
    EXPECT_EQ(first.hints.value("desktop-entry").toString(), "app.clatterly.Clatterly");

    // Someone else's notification stays.
    BusConnection other(session_.address());
    // A second connection with its own notifier gets the third id on the same server, after the
    // two sent by notifier_.
    DbusUserNotifier otherNotifier(other.get());
    bool otherDone = false;
    otherNotifier.deliver("Other", "Hello", [&](std::string) { otherDone = true; });
    ASSERT_TRUE(waitFor([&] { return otherDone; }));

    notifier_.removeAllDelivered();
    ASSERT_TRUE(waitFor([&] { return server.closed().size() == 2; }));
    EXPECT_EQ(server.shown(), std::vector<uint32_t>{3});

    // What was closed is not closed again.
    notifier_.removeAllDelivered();
    // A full round trip after the removal gives a wrongly repeated close time to show up before
    // the count is read.
    EXPECT_EQ(deliver("Clatterly", "Enabled"), "");
    EXPECT_EQ(server.closed().size(), 2u);
}

TEST_F(DbusUserNotifierTest, WorksFromAnyThread) {
    FakeNotificationServer server(session_.address());
    std::optional<std::string> answer;
    // The requesting thread has ended before the wait begins, so the answer cannot depend on that
    // thread living on.
    std::thread([&] {
        notifier_.deliver("Clatterly", "Enabled", [&](std::string error) { answer = error; });
    }).join();
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, "");
    ASSERT_EQ(server.notifications().size(), 1u);
}

TEST_F(DbusUserNotifierTest, AFailedDeliveryReportsWhy) {
    const auto answer = deliver("Clatterly", "Enabled");
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->empty());
}

}  // namespace
}  // namespace clatterly
