/*
 * Drives the mouse tracker against a simulated world: a setting change queues an observer,
 * draining the dispatcher runs it, and the tracker then creates or drops its event tap. Events
 * delivered by the source pass through that tap and end up as recorded sound requests. Tests that
 * call updateTapState directly get the tap without waiting for the queue. Sounds are counted only
 * after a drain, since queued work has not run before it.
 */
#include "input/MouseEventTracker.h"

#include "base/StdoutChannel.h"
#include "input/KeyboardEventTracker.h"
#include "support/InputTestWorld.h"

#include <gtest/gtest.h>

namespace clatterly::test {
namespace {

using E = MouseButtonEvent;
namespace T = InputEventType;

struct MouseTrackerTest : ::testing::Test {
    // Must stay declared before the tracker, which is built from its parts and has to be destroyed
    // first.
    InputTestWorld world;
    MouseEventTracker tracker{world.source,          world.settings,   world.appState,
                              world.center,          world.dispatcher, world.isMusicAppPlaying(),
                              world.playMouseSound()};

    // Each click uses times 100 and 200, so two audible clicks in a row record 100, 200, 100, 200.
    void click(uint32_t down, uint32_t up) {
        world.source.deliver(mouse(down, 100));
        world.source.deliver(mouse(up, 200));
        world.dispatcher.drain();
    }
};

TEST_F(MouseTrackerTest, TapFollowsTheSetting) {
    tracker.updateTapState();
    EXPECT_FALSE(tracker.hasTap());

    world.settings.setMouseSoundEnabled(true);
    EXPECT_FALSE(tracker.hasTap());  // the observer runs on the main queue
    world.dispatcher.drain();
    EXPECT_TRUE(tracker.hasTap());
    // Bits 1 to 4 (2 + 4 + 8 + 16 = 0x1E), one for each left or right press and release.
    EXPECT_EQ(world.source.combinedMask(), 0x1Eu);

    // Storing the same value still notifies, so the tracker has to notice that it already has a
    // tap.
    world.settings.setMouseSoundEnabled(true);
    world.dispatcher.drain();
    EXPECT_EQ(world.source.tapsCreated, 1);

    world.settings.setMouseSoundEnabled(false);
    world.dispatcher.drain();
    EXPECT_FALSE(tracker.hasTap());
    EXPECT_FALSE(world.source.hasTaps());
}

TEST_F(MouseTrackerTest, ClicksOfLeftAndRightSoundOthersDoNot) {
    world.settings.setMouseSoundEnabled(true);
    tracker.updateTapState();
    click(T::leftMouseDown, T::leftMouseUp);
    click(T::rightMouseDown, T::rightMouseUp);
    click(T::otherMouseDown, T::otherMouseUp);
    EXPECT_EQ(world.mouseSounds(),
              (std::vector<E>{E::leftDown, E::leftUp, E::rightDown, E::rightUp}));
    // Each request carries when its click happened, so a late one can be dropped.
    EXPECT_EQ(world.soundEventTimes(), (std::vector<double>{100, 200, 100, 200}));
    // Another type reaching the callback directly passes without sound.
    EXPECT_EQ(tracker.handleMouseEvent(mouse(T::otherMouseDown, 300)), TapDisposition::Pass);
    // Gives a wrongly queued sound the chance to appear before the count is checked.
    world.dispatcher.drain();
    EXPECT_EQ(world.mouseSounds().size(), 4u);
}

TEST_F(MouseTrackerTest, SilentWhenDisabledOrMutedButStillInstalled) {
    world.settings.setMouseSoundEnabled(true);
    tracker.updateTapState();

    world.appState.setEnabled(false);
    click(T::leftMouseDown, T::leftMouseUp);
    EXPECT_TRUE(tracker.hasTap());

    world.appState.setEnabled(true);
    world.settings.setAutoMuteOnMusicPlayback(true);
    // Changed after the tracker was built and with no tap update following, so the tracker has to
    // ask again as clicks arrive.
    world.musicPlaying = true;
    click(T::leftMouseDown, T::leftMouseUp);
    EXPECT_TRUE(world.mouseSounds().empty());

    world.musicPlaying = false;
    click(T::leftMouseDown, T::leftMouseUp);
    EXPECT_EQ(world.mouseSounds().size(), 2u);
}

TEST_F(MouseTrackerTest, CleaningModeDoesNotSilenceTheMouse) {
    world.settings.setMouseSoundEnabled(true);
    tracker.updateTapState();
    KeyboardEventTracker keyboard(world.source, world.utility, world.shortcuts, world.settings,
                                  world.center, world.dispatcher, world.isMusicAppPlaying(),
                                  world.playKeySound());
    keyboard.start();
    world.utility.setCleaningMode(true);
    click(T::rightMouseDown, T::rightMouseUp);
    EXPECT_EQ(world.mouseSounds(), (std::vector<E>{E::rightDown, E::rightUp}));
}

TEST_F(MouseTrackerTest, FailedTapIsReportedAndTriedAgainOnTheNextChange) {
    // Has to exist before the drain below, where the failure line is printed.
    StdoutCapture out;
    world.source.trusted = false;
    world.settings.setMouseSoundEnabled(true);
    world.dispatcher.drain();
    EXPECT_FALSE(tracker.hasTap());
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Failed to create mouse event tap."});

    world.source.trusted = true;
    // The setting is already true; the repeated notification alone triggers the second attempt.
    world.settings.setMouseSoundEnabled(true);
    world.dispatcher.drain();
    EXPECT_TRUE(tracker.hasTap());
}

TEST_F(MouseTrackerTest, LostSourceLeavesTheTapInPlace) {
    world.settings.setMouseSoundEnabled(true);
    tracker.updateTapState();
    // Reports the tap as disabled without any click, so no sound may result.
    world.source.deliverDisabled();
    world.dispatcher.drain();
    EXPECT_TRUE(tracker.hasTap());
    EXPECT_TRUE(world.mouseSounds().empty());
}

}  // namespace
}  // namespace clatterly::test
