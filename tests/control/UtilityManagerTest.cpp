/*
 * Checks the cleaning-mode flag and its notification: each toggle or write posts once, even if the
 * value stays the same, and toggles from several threads must not get lost.
 */
#include "control/UtilityManager.h"

#include "settings/SettingsEngine.h"
#include "support/InputTestWorld.h"

#include <gtest/gtest.h>

#include <thread>

namespace clatterly::test {
namespace {

TEST(UtilityManager, TogglesAndWritesAlwaysPost) {
    InputTestWorld world;
    EXPECT_FALSE(world.utility.isCleaningMode());
    EXPECT_TRUE(world.utility.toggleCleaningMode());
    EXPECT_FALSE(world.utility.toggleCleaningMode());
    EXPECT_EQ(world.posts(SettingsEngine::cleaningModeDidChange), 2);

    world.utility.setCleaningMode(true);
    // Writes the value already set. Two toggles and two writes give the 4 posts expected below.
    world.utility.setCleaningMode(true);
    EXPECT_TRUE(world.utility.isCleaningMode());
    EXPECT_EQ(world.posts(SettingsEngine::cleaningModeDidChange), 4);
}

TEST(UtilityManager, ObserversMayReadTheFlagWhilePosting) {
    InputTestWorld world;
    bool seen = false;
    ScopedObserver observer(
        world.center, world.center.addObserver(SettingsEngine::cleaningModeDidChange,
                                               [&] { seen = world.utility.isCleaningMode(); }));
    // The observer reads the flag during this call, so posting must not hold a lock that the
    // getter needs.
    world.utility.toggleCleaningMode();
    EXPECT_TRUE(seen);
}

TEST(UtilityManagerStress, EvenNumberOfConcurrentTogglesLeavesTheFlag) {
    InputTestWorld world;
    constexpr int kThreads = 4;
    constexpr int kToggles = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kToggles; ++i) {
                world.utility.toggleCleaningMode();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 4 × 2000 = 8000 flips end at false. Two lost flips would cancel out here, so the posts are
    // counted as well.
    EXPECT_FALSE(world.utility.isCleaningMode());
    EXPECT_EQ(world.posts(SettingsEngine::cleaningModeDidChange), kThreads * kToggles);
}

}  // namespace
}  // namespace clatterly::test
