/*
 * Runs the keyboard and mouse trackers against a real X server (Xvfb), with xdotool as the typist.
 * Input comes in through X11InputSource, the trackers queue their work on the world's dispatcher,
 * and nothing is recorded until the test drains that dispatcher, so the tests alternate between
 * sending input and draining. A probe tap counts key events even when the tracker swallows them,
 * which tells "swallowed" from "not yet arrived". The cleaning mode test adds a focused window to
 * see what other programs would receive.
 */
#include "input/KeyboardEventTracker.h"
#include "input/MouseEventTracker.h"
#include "platform/linux/x11/X11InputSource.h"
#include "settings/SettingsEngine.h"
#include "support/InputTestWorld.h"
#include "support/XTestClient.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace clatterly::test {
namespace {

constexpr int64_t H = 4, E = 14, L = 37, O = 31, C = 8, ctrlLeft = 59, altLeft = 58;

// Counts every key event before any other tap can swallow it.
class Probe {
  public:
    // The count is shared between whoever delivers events and the waiting test, hence the mutex.
    // Passing the event on keeps the probe from changing what it measures.
    TapDisposition operator()(const InputEvent&) {
        std::lock_guard lock(mutex_);
        ++seen_;
        condition_.notify_all();
        return TapDisposition::Pass;
    }
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        // False means that ten seconds went by without enough events; the count is a total, so
        // callers add what they expect to an earlier seen().
        return condition_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_ >= count; });
    }
    int seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable condition_;
    int seen_ = 0;
};

struct InputOnX11Test : ::testing::Test {
    XvfbServer server;
    InputTestWorld world;
    std::unique_ptr<X11InputSource> source;
    Probe probe;
    std::unique_ptr<InputTap> probeTap;
    std::unique_ptr<KeyboardEventTracker> keyboard;

    void SetUp() override {
        ASSERT_TRUE(server.running()) << server.error();
        source = std::make_unique<X11InputSource>(server.display());
        // The mask equals the one the tracker taps, so both are offered the same kinds of event.
        // The probe is handed over by reference because its mutex makes it impossible to copy, and
        // because the test reads this very counter.
        probeTap = source->createTap(0x5C00, TapOptions::Default, std::ref(probe));
        keyboard = std::make_unique<KeyboardEventTracker>(
            *source, world.utility, world.shortcuts, world.settings, world.center, world.dispatcher,
            world.isMusicAppPlaying(), world.playKeySound());
        keyboard->start();
        ASSERT_TRUE(keyboard->isRunning());
    }

    void TearDown() override {
        // Whatever is attached to the source goes before the source itself: the tracker, the
        // shortcut facility and the probe tap. The tracker goes first, as it also holds references
        // into the world.
        keyboard.reset();
        world.shortcuts.stop();
        probeTap.reset();
        source.reset();
    }

    void xdotool(const std::string& arguments) {
        // DISPLAY is set for this one command, so the input goes to the test's own server and not
        // to the desktop running the test. The command's return means that xdotool has finished,
        // not that the source has delivered the events, so callers wait afterwards.
        const std::string command = "DISPLAY=" + server.display() + " xdotool " + arguments;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Runs the main queue and the playback requests until `count` sounds are recorded or
    // the events stop coming.
    std::vector<KeySound> runUntilSounds(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (world.keySounds().size() < count && std::chrono::steady_clock::now() < deadline) {
            world.dispatcher.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One more drain brings in sounds queued beyond the count, so a surplus sound can fail the
        // comparison too.
        world.dispatcher.drain();
        return world.keySounds();
    }

    // Gives up silently after ten seconds; callers check the condition again themselves.
    void runUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            world.dispatcher.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST_F(InputOnX11Test, TypingAWordSoundsEveryPressAndRelease) {
    xdotool("type --delay 30 hello");
    EXPECT_EQ(runUntilSounds(10), (std::vector<KeySound>{{H, true},
                                                         {H, false},
                                                         {E, true},
                                                         {E, false},
                                                         {L, true},
                                                         {L, false},
                                                         {L, true},
                                                         {L, false},
                                                         {O, true},
                                                         {O, false}}));
}

TEST_F(InputOnX11Test, ClicksSoundOnlyWhileMouseSoundIsOn) {
    MouseEventTracker mouse(*source, world.settings, world.appState, world.center, world.dispatcher,
                            world.isMusicAppPlaying(), world.playMouseSound());
    mouse.updateTapState();
    xdotool("click 1");
    EXPECT_FALSE(mouse.hasTap());

    world.settings.setMouseSoundEnabled(true);
    // The tracker takes up the changed setting on the main queue, so the tap exists only after
    // this drain.
    world.dispatcher.drain();
    ASSERT_TRUE(mouse.hasTap());
    xdotool("click 1 click 3");
    runUntil([&] { return world.mouseSounds().size() >= 4; });
    using M = MouseButtonEvent;
    EXPECT_EQ(world.mouseSounds(),
              (std::vector<M>{M::leftDown, M::leftUp, M::rightDown, M::rightUp}));
}

TEST_F(InputOnX11Test, CleaningModeSwallowsKeysUntilItsShortcut) {
    world.shortcuts.setShortcut(ShortcutName::toggleCleaningMode,
                                Shortcut{C, controlModifier | optionModifier});
    world.shortcuts.setKeyDownHandler(ShortcutName::toggleCleaningMode,
                                      [&] { world.utility.toggleCleaningMode(); });
    ASSERT_TRUE(world.shortcuts.start(*source));
    XTestClient window(server.display());
    window.openFocusedWindow();

    // The shortcut switches the mode on through the facility; the keyboard goes away.
    // All six events pass the tracker before the main queue runs the facility's handler.
    xdotool("key ctrl+alt+c");
    ASSERT_TRUE(probe.waitFor(6));
    runUntil([&] { return world.utility.isCleaningMode(); });
    ASSERT_TRUE(world.utility.isCleaningMode());
    ASSERT_TRUE(window.waitForGrabStart());
    // Taking the events also resets the window's count. Without this, keys of the shortcut that
    // reached the window earlier would spoil the zero expected below.
    window.takeKeyEvents();
    world.dispatcher.drain();
    const size_t soundsBefore = world.keySounds().size();

    const int seen = probe.seen();
    xdotool("type --delay 20 abc");
    // Three letters make six events. The probe must have seen them before the zero counts below
    // mean anything; otherwise they might just not have arrived.
    ASSERT_TRUE(probe.waitFor(seen + 6));
    world.dispatcher.drain();
    EXPECT_EQ(window.takeKeyEvents(), 0);
    EXPECT_EQ(world.keySounds().size(), soundsBefore);

    // The same shortcut, now recognised by the tracker itself, ends the mode. xdotool lets
    // go of the modifiers before the letter; those releases, whose presses were swallowed,
    // still sound as the releases they are.
    const int beforeShortcut = probe.seen();
    xdotool("key ctrl+alt+c");
    ASSERT_TRUE(window.waitForGrabEnd());
    EXPECT_FALSE(world.utility.isCleaningMode());
    ASSERT_TRUE(probe.waitFor(beforeShortcut + 6));
    const auto sounds = runUntilSounds(soundsBefore + 3);
    EXPECT_EQ(std::vector<KeySound>(sounds.begin() + static_cast<long>(soundsBefore), sounds.end()),
              (std::vector<KeySound>{{ctrlLeft, false}, {altLeft, false}, {C, false}}));
    // One post for switching on and one for switching off. A third would mean that tracker and
    // facility both acted on the same press.
    EXPECT_EQ(world.posts(SettingsEngine::cleaningModeDidChange), 2);

    window.takeKeyEvents();
    xdotool("type o");
    // Five is the three releases above plus the press and release of "o"; the window then gets
    // both events again, so the grab is really over.
    runUntilSounds(soundsBefore + 5);
    EXPECT_EQ(window.takeKeyEvents(), 2);
}

}  // namespace
}  // namespace clatterly::test
