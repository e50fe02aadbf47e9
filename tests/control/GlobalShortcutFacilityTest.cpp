/*
 * Feeds made-up key events to a GlobalShortcutFacility and checks which of them fire a shortcut or
 * end a recording. SetUp installs a counting handler and starts the facility on the world's event
 * source. Each test then assigns or records shortcuts, delivers events and drains the dispatcher,
 * because handlers run from the main queue and not inside deliver(). Shortcuts are kept in the
 * settings store, one object per name, which the tests read directly and through a second
 * facility.
 */
#include "control/GlobalShortcutFacility.h"

#include "support/InputTestWorld.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace clatterly::test {
namespace {

namespace Flags = InputEventFlags;
using Outcome = GlobalShortcutFacility::RecordingOutcome;

constexpr int64_t C = 8, K = 40, A = 0, escape = 53, backspace = 51, f5 = 96;
const Shortcut controlOptionC{C, controlModifier | optionModifier};

struct FacilityTest : ::testing::Test {
    InputTestWorld world;
    int toggles = 0;

    void SetUp() override {
        world.shortcuts.setKeyDownHandler(ShortcutName::toggleClatterly, [this] { ++toggles; });
        ASSERT_TRUE(world.shortcuts.start(world.source));
    }
};

TEST_F(FacilityTest, FreshInstallHasNoShortcuts) {
    EXPECT_FALSE(world.shortcuts.shortcut(ShortcutName::toggleClatterly));
    EXPECT_FALSE(world.shortcuts.shortcut(ShortcutName::toggleCleaningMode));
    // This is the very press that other tests assign; with no shortcut set it must do nothing.
    world.source.deliver(keyDown(C, 0, Flags::control | Flags::option));
    world.dispatcher.drain();
    EXPECT_EQ(toggles, 0);
}

TEST_F(FacilityTest, AssignedCombinationSurvivesARestartAndACorruptValueDoesNot) {
    world.shortcuts.setShortcut(ShortcutName::toggleClatterly, controlOptionC);
    ASSERT_TRUE(world.store.flush().saved());
    {
        // A new store on the same file plays the restart, so only what flush() wrote can be found.
        SettingsStore reread(world.store.file());
        GlobalShortcutFacility again(reread, world.dispatcher);
        EXPECT_EQ(again.shortcut(ShortcutName::toggleClatterly), controlOptionC);
        EXPECT_FALSE(again.shortcut(ShortcutName::toggleCleaningMode));
    }
    // The first value has text as its key code, the second a valid code with an unknown modifier
    // name. Either way the whole shortcut reads as absent, with no partial result such as key 8
    // without modifiers.
    world.store.setObject("shortcut.toggleClatterly", {{"keyCode", "c"}, {"modifiers", {}}});
    world.store.setObject("shortcut.toggleCleaningMode",
                          {{"keyCode", 8}, {"modifiers", {"hyper"}}});
    GlobalShortcutFacility corrupt(world.store, world.dispatcher);
    EXPECT_FALSE(corrupt.shortcut(ShortcutName::toggleClatterly));
    EXPECT_FALSE(corrupt.shortcut(ShortcutName::toggleCleaningMode));

    // Assigning nullopt removes the stored entry, so a cleared shortcut looks the same as one that
    // was never set.
    world.shortcuts.setShortcut(ShortcutName::toggleClatterly, std::nullopt);
    EXPECT_FALSE(world.store.contains("shortcut.toggleClatterly"));
}

TEST_F(FacilityTest, FiresOnTheMainQueueOncePerPressWithTheExactModifierSet) {
    world.shortcuts.setShortcut(ShortcutName::toggleClatterly, controlOptionC);
    const uint64_t controlOption = Flags::control | Flags::option;

    // Caps Lock is left out of the comparison, so this still counts as exactly Control and Option.
    world.source.deliver(keyDown(C, 0, controlOption | Flags::capsLock));
    EXPECT_EQ(toggles, 0);
    world.dispatcher.drain();
    EXPECT_EQ(toggles, 1);

    // C has fired and has not been released since, which is what marks a repeat when the event
    // carries no report of the key state.
    world.source.deliver(keyDown(C, 30, controlOption));  // auto-repeat
    world.source.deliver(keyUp(C, 60, controlOption));
    // The next three presses each miss in one way, by an extra Shift, a missing Option and another
    // key, so the count stays at 1.
    world.source.deliver(keyDown(C, 90, controlOption | Flags::shift));
    world.source.deliver(keyDown(C, 120, Flags::control));
    world.source.deliver(keyDown(K, 150, controlOption));
    world.dispatcher.drain();
    EXPECT_EQ(toggles, 1);

    // The presses of C at 90 and 120 were not released either, but they fired nothing, so this one
    // is no repeat.
    world.source.deliver(keyDown(C, 180, controlOption));
    world.dispatcher.drain();
    EXPECT_EQ(toggles, 2);
}

TEST_F(FacilityTest, WithTheTrueKeyStateOnlyPressesFireEvenWhenAReleaseNeverCame) {
    world.shortcuts.setShortcut(ShortcutName::toggleClatterly, controlOptionC);
    const uint64_t controlOption = Flags::control | Flags::option;

    world.source.deliver(reported(keyDown(C, 0, controlOption), true));
    // The last argument marks this event as a repeat, so the facility need not infer that from a
    // missing release.
    world.source.deliver(reported(keyDown(C, 30, controlOption), true, true));
    world.dispatcher.drain();
    EXPECT_EQ(toggles, 1);

    // The release went to an earlier tap that swallowed it; the next press still fires.
    world.source.deliver(reported(keyDown(C, 200, controlOption), true));
    world.dispatcher.drain();
    EXPECT_EQ(toggles, 2);

    // A repeat never fires, even of a key that fired nothing yet.
    world.source.deliver(reported(keyDown(K, 300, controlOption), true));
    world.source.deliver(reported(keyDown(C, 330, controlOption), true, true));
    world.dispatcher.drain();
    EXPECT_EQ(toggles, 2);
}

TEST_F(FacilityTest, RecordingTakesTheNextUsableCombination) {
    std::vector<std::pair<Outcome, std::optional<Shortcut>>> results;
    auto done = [&](Outcome outcome, std::optional<Shortcut> s) {
        results.emplace_back(outcome, s);
    };

    world.shortcuts.startRecording(ShortcutName::toggleClatterly, done);
    world.source.deliver(keyDown(A, 0));                 // a plain letter is not enough
    world.source.deliver(keyDown(A, 10, Flags::shift));  // nor a shifted one
    world.source.deliver(keyDown(K, 20, Flags::command | Flags::shift));
    // Recording is over as soon as deliver() returns, before the queue is drained.
    EXPECT_FALSE(world.shortcuts.isRecording());
    world.dispatcher.drain();
    const Shortcut commandShiftK{K, commandModifier | shiftModifier};
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::make_pair(Outcome::Recorded, std::optional(commandShiftK)));
    EXPECT_EQ(world.shortcuts.shortcut(ShortcutName::toggleClatterly), commandShiftK);
    // Modifiers are stored by name in an array, and array comparison minds the order: shift comes
    // before command.
    EXPECT_EQ(world.store.object("shortcut.toggleClatterly"),
              nlohmann::json({{"keyCode", K}, {"modifiers", {"shift", "command"}}}));
    EXPECT_EQ(toggles, 0);  // the recorded press itself does not fire

    world.shortcuts.startRecording(ShortcutName::toggleClatterly, done);
    // A bare Escape cancels and keeps the shortcut already set, whereas a bare Backspace further
    // down clears it.
    world.source.deliver(keyDown(escape, 30));
    world.dispatcher.drain();
    EXPECT_EQ(results.back().first, Outcome::Cancelled);
    EXPECT_EQ(world.shortcuts.shortcut(ShortcutName::toggleClatterly), commandShiftK);

    world.shortcuts.startRecording(ShortcutName::toggleCleaningMode, done);
    world.source.deliver(keyDown(f5, 40));  // a function key needs no modifier
    // F5 has already ended the recording before this one, so this start cancels nothing although
    // the queue has not been drained.
    world.shortcuts.startRecording(ShortcutName::toggleClatterly, done);
    world.source.deliver(keyDown(backspace, 50));
    world.dispatcher.drain();
    EXPECT_EQ(results.back().first, Outcome::Cleared);
    EXPECT_FALSE(world.shortcuts.shortcut(ShortcutName::toggleClatterly));
    EXPECT_EQ(world.shortcuts.shortcut(ShortcutName::toggleCleaningMode), (Shortcut{f5, 0}));

    // A second recording started before the first ended cancels the first.
    world.shortcuts.startRecording(ShortcutName::toggleClatterly, done);
    world.shortcuts.startRecording(ShortcutName::toggleClatterly, done);
    world.shortcuts.cancelRecording();
    world.dispatcher.drain();
    // Six starts give six results: Recorded, Cancelled, Recorded for F5, Cleared and two more
    // Cancelled. Each recording reports exactly once.
    EXPECT_EQ(results.size(), 6u);
    EXPECT_EQ(results[4].first, Outcome::Cancelled);
    EXPECT_EQ(results[5].first, Outcome::Cancelled);
}

}  // namespace
}  // namespace clatterly::test
