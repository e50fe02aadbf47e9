/*
 * Checks that a GlobalShortcutManager flips the app state and confirms each flip with a
 * notification that is removed later. toggleApp() only queues its work: draining the dispatcher
 * changes the state, an advance of 0.1 brings the notification, and its removal follows about 5
 * later. Time moves only when a test calls advance(), and the fake notifier answers at once, so
 * each stage can be looked at separately.
 */
#include "control/GlobalShortcutManager.h"

#include "base/StdoutChannel.h"
#include "platform/UserNotifier.h"
#include "settings/SettingsEngine.h"
#include "support/InputTestWorld.h"

#include <gtest/gtest.h>

namespace clatterly::test {
namespace {

// Answers at once on the calling thread and records what was shown.
class FakeUserNotifier final : public UserNotifier {
  public:
    bool granted = true;
    // Handed to the callback of deliver(); a test puts a text here to play a failed delivery.
    std::string deliveryError;
    std::vector<std::pair<std::string, std::string>> delivered;
    int removals = 0;

    void requestAuthorization(std::function<void(bool, std::string)> done) override {
        done(granted, {});
    }
    void deliver(const std::string& title, const std::string& body,
                 std::function<void(std::string)> done) override {
        // Recorded even when an error is reported, so the list counts attempts and not successes.
        delivered.emplace_back(title, body);
        done(deliveryError);
    }
    void removeAllDelivered() override { ++removals; }
};

struct ManagerTest : ::testing::Test {
    InputTestWorld world;
    FakeUserNotifier notifier;
    // Declared last, so it is built after the world and the notifier it is given and destroyed
    // before them.
    GlobalShortcutManager manager{world.dispatcher, world.appState, world.center, notifier};
};

TEST_F(ManagerTest, ToggleTwiceConfirmsEachStateAndClearsLater) {
    manager.toggleApp();
    EXPECT_TRUE(world.appState.isEnabled());  // the toggle hops to the main queue first
    world.dispatcher.drain();
    EXPECT_FALSE(world.appState.isEnabled());
    manager.toggleApp();
    world.dispatcher.drain();
    EXPECT_TRUE(world.appState.isEnabled());
    EXPECT_EQ(world.posts(SettingsEngine::appStateDidChange), 2);
    EXPECT_TRUE(notifier.delivered.empty());

    world.dispatcher.advance(0.1);
    using Shown = std::vector<std::pair<std::string, std::string>>;
    // Each text keeps the state of its own toggle. Both toggles have run by now, so a text made
    // from the current state would read "Enabled" twice.
    EXPECT_EQ(notifier.delivered, (Shown{{"Clatterly", "Disabled"}, {"Clatterly", "Enabled"}}));
    // The clock stands at 4.9 after this step, too early for a removal, and at 5.1 after the next.
    // Each notification brings its own removal, hence 2.
    world.dispatcher.advance(4.8);
    EXPECT_EQ(notifier.removals, 0);
    world.dispatcher.advance(0.2);
    EXPECT_EQ(notifier.removals, 2);
}

TEST_F(ManagerTest, WithoutPermissionTheStateStillToggles) {
    notifier.granted = false;
    manager.toggleApp();
    // Long enough for a notification and its removal to have happened, so the empty list and the
    // zero below are final.
    world.dispatcher.advance(10);
    EXPECT_FALSE(world.appState.isEnabled());
    EXPECT_EQ(world.posts(SettingsEngine::appStateDidChange), 1);
    EXPECT_TRUE(notifier.delivered.empty());
    EXPECT_EQ(notifier.removals, 0);
}

TEST_F(ManagerTest, FailedNotificationIsPrinted) {
    StdoutCapture out;
    notifier.deliveryError = "no notification server";
    manager.toggleApp();
    world.dispatcher.advance(1);
    EXPECT_EQ(out.lines(),
              std::vector<std::string>{"Error showing notification: no notification server"});
}

// Quitting right after a toggle: the manager goes before its delayed work runs.
TEST(ManagerLifetime, DelayedWorkOfAManagerThatIsGoneDoesNothing) {
    InputTestWorld world;
    FakeUserNotifier notifier;
    // With 0 the toggle itself is still queued when the manager goes. With 0.05 and 1.0 it has
    // run, and the manager goes before the removal is due.
    for (double quitAfter : {0.0, 0.05, 1.0}) {
        SCOPED_TRACE(quitAfter);
        notifier.delivered.clear();
        notifier.removals = 0;
        // Read anew in each round, because the rounds share one world and a toggle that ran
        // carries over into the next.
        const bool before = world.appState.isEnabled();
        auto manager = std::make_unique<GlobalShortcutManager>(world.dispatcher, world.appState,
                                                               world.center, notifier);
        manager->toggleApp();
        if (quitAfter > 0) {
            world.dispatcher.drain();
            world.dispatcher.advance(quitAfter);
        }
        const size_t shown = notifier.delivered.size();
        manager.reset();
        world.dispatcher.advance(10);
        EXPECT_EQ(notifier.delivered.size(), shown);
        EXPECT_EQ(notifier.removals, 0);
        // A toggle that has run stays in effect, while one still in the queue is dropped along
        // with the manager.
        EXPECT_EQ(world.appState.isEnabled(), quitAfter > 0 ? !before : before);
    }
}

TEST_F(ManagerTest, RegisteredShortcutsToggleTheAppAndCleaningMode) {
    manager.registerHandlers(world.shortcuts, world.utility);
    ASSERT_TRUE(world.shortcuts.start(world.source));
    world.shortcuts.setShortcut(ShortcutName::toggleClatterly, Shortcut{0, controlModifier});
    world.shortcuts.setShortcut(ShortcutName::toggleCleaningMode, Shortcut{1, controlModifier});

    // Both handlers wait in the main queue, so the single drain below carries out the two toggles.
    world.source.deliver(keyDown(0, 0, InputEventFlags::control));
    world.source.deliver(keyDown(1, 10, InputEventFlags::control));
    world.dispatcher.drain();
    EXPECT_FALSE(world.appState.isEnabled());
    EXPECT_TRUE(world.utility.isCleaningMode());
}

}  // namespace
}  // namespace clatterly::test
