/*
 * Pins down what the keyboard tracker does with each key event: whether it sounds, whether the key
 * counts as held, and whether the event is passed on or swallowed. Most of it is a table of event
 * sequences, each run on a fresh world with fake input, settings and dispatcher. Sounds are only
 * queued while an event is handled, so tests drain the dispatcher before reading them. The
 * separate tests below cover what spans several calls: the filter's clock, the life of the tap,
 * the keyboard grab, and the sharing of one shortcut between the tracker and the shortcut
 * facility.
 */
#include "input/KeyboardEventTracker.h"

#include "base/StdoutChannel.h"
#include "settings/SettingsEngine.h"
#include "support/InputTestWorld.h"

#include <gtest/gtest.h>

#include <set>

namespace clatterly::test {
namespace {

namespace Flags = InputEventFlags;
constexpr auto Pass = TapDisposition::Pass;
constexpr auto Swallow = TapDisposition::Swallow;

constexpr int64_t A = 0, S = 1, D = 2, C = 8;
constexpr int64_t shiftLeft = 56, capsLock = 57, ctrlLeft = 59, altLeft = 58, metaLeft = 55,
                  fn = 63;
const Shortcut controlOptionC{C, controlModifier | optionModifier};

// One row of the decision table: the settings in force, the events sent in, and what must be seen
// afterwards. The defaults describe a plain tracker with each option off, so a row names just what
// it changes.
struct Case {
    const char* name;
    // Times are in milliseconds. They are the second argument of keyDown, keyUp and systemDefined
    // but the third of flagsChanged, whose second is the flags after the change. reported() adds
    // the true state of the key, down or up, and optionally marks a repeat; an event without it
    // leaves the tracker to work out the state from the keys it holds.
    std::vector<InputEvent> events;
    // Key code and direction in playing order, true for a press.
    std::vector<KeySound> sounds;
    // The held keys decide whether the next event is a press, so a wrong entry shows later. In the
    // row with a release 4 ms after its press, that release is dropped and A stays held; the press
    // at 200 is then taken for a repeat and is silent, and the release at 300 sounds. When the
    // source reports the true state, the press at 200 does sound.
    std::set<int64_t> pressedAfter;
    // With the filter on, an event has to come more than 10 ms after the one before. S at 110.0
    // follows A at 100 by exactly 10 and is dropped; D at 120.1 follows by 10.1 and sounds. The
    // clock begins when the tracker starts, so a first key at 5 ms is dropped as well.
    bool ignoreRapid = false;
    // Covers Caps Lock and fn too. Muted modifiers are not recorded as held either, which is why
    // just A remains in that row.
    bool disableModifiers = false;
    // Mutes only together with musicPlaying; the last rows of the table try each of the two alone.
    // While muted, keys are not added to the held ones, but their events still pass.
    bool autoMute = false;
    bool musicPlaying = false;
    // The mode before the first event. While it is on, key events are swallowed until the stored
    // shortcut is pressed.
    bool cleaningMode = false;
    // The press has to match the stored modifiers: an added Shift keeps the mode on, whereas Caps
    // Lock is ignored. With no shortcut stored, no key press can end the mode.
    std::optional<Shortcut> cleaningShortcut;
    // Empty: every event passes.
    std::vector<TapDisposition> dispositions = {};
    // The mode after the last event, so a row whose keys must not end cleaning mode sets this to
    // true.
    bool cleaningModeAfter = false;
};

// The swallowed shortcut press is the subtle part. Control, Option and C go down while the mode is
// on, so none of them is recorded as held. C ends the mode but is itself swallowed, and its
// release is the first event to pass and sound. For the modifiers it then matters whether the
// source reports the key state: with it their releases sound as releases, without it the tracker
// takes a key it does not hold for a newly pressed one. Two neighbouring rows send the same
// sequence both ways.
const Case kCases[] = {
    {.name = "held key sounds once down and once up",
     .events = {keyDown(A, 100), keyDown(A, 130), keyDown(A, 160), keyUp(A, 190)},
     .sounds = {{A, true}, {A, false}}},
    {.name = "rapid filter off lets close events through",
     .events = {keyDown(A, 100), keyDown(S, 104), keyUp(S, 105)},
     .sounds = {{A, true}, {S, true}, {S, false}},
     .pressedAfter = {A}},
    {.name = "key down 4 ms after the previous event is silent and not held",
     .events = {keyDown(A, 100), keyDown(S, 104)},
     .sounds = {{A, true}},
     .pressedAfter = {A},
     .ignoreRapid = true},
    {.name = "release 4 ms after its press is silent; the key stays held until a later release",
     .events = {keyDown(A, 100), keyUp(A, 104), keyDown(A, 200), keyUp(A, 300)},
     .sounds = {{A, true}, {A, false}},
     .ignoreRapid = true},
    {.name = "exactly 10.0 ms is dropped, 10.1 ms after that is not",
     .events = {keyDown(A, 100), keyDown(S, 110.0), keyDown(D, 120.1)},
     .sounds = {{A, true}, {D, true}},
     .pressedAfter = {A, D},
     .ignoreRapid = true},
    {.name = "a first event within 10 ms of start is dropped",
     .events = {keyDown(A, 5), keyDown(S, 100)},
     .sounds = {{S, true}},
     .pressedAfter = {S},
     .ignoreRapid = true},
    {.name = "left Shift press and release",
     .events = {flagsChanged(shiftLeft, Flags::shift, 100), flagsChanged(shiftLeft, 0, 200)},
     .sounds = {{shiftLeft, true}, {shiftLeft, false}}},
    {.name = "Caps Lock always sounds as a press and is never held",
     .events = {flagsChanged(capsLock, Flags::capsLock, 100), flagsChanged(capsLock, 0, 200),
                flagsChanged(capsLock, Flags::capsLock, 300)},
     .sounds = {{capsLock, true}, {capsLock, true}, {capsLock, true}}},
    {.name = "disableModifierKeys mutes every modifier but not letters",
     .events = {flagsChanged(shiftLeft, Flags::shift, 100),
                flagsChanged(ctrlLeft, Flags::control, 200),
                flagsChanged(altLeft, Flags::option, 300),
                flagsChanged(metaLeft, Flags::command, 400), flagsChanged(fn, Flags::function, 500),
                flagsChanged(capsLock, Flags::capsLock, 600), keyDown(A, 700)},
     .sounds = {{A, true}},
     .pressedAfter = {A},
     .disableModifiers = true},
    {.name = "volume up press sounds as F12; release and repeat are silent",
     .events = {systemDefined(0x00000A00, 100), systemDefined(0x00000B00, 200),
                systemDefined(0x00000A01, 300)},
     .sounds = {{111, true}}},
    {.name = "play sounds as F8",
     .events = {systemDefined(0x00100A00, 100)},
     .sounds = {{100, true}}},
    {.name = "unknown key type falls back to the key-code field",
     .events = {systemDefined(0x000E0A00, 100, -1), systemDefined(0x000E0A00, 200, 145),
                systemDefined(0x000E0A00, 300, 7), systemDefined(0x000E0B00, 400, 145)},
     .sounds = {{122, true}, {109, true}}},
    {.name = "system-defined events of another subtype are silent",
     .events = {systemDefined(0x00000A00, 100, -1, 7)},
     .sounds = {}},
    {.name = "cleaning mode swallows every kind of key event",
     .events = {keyDown(A, 100), keyUp(A, 200), flagsChanged(shiftLeft, Flags::shift, 300),
                systemDefined(0x00000A00, 400)},
     .sounds = {},
     .cleaningMode = true,
     .cleaningShortcut = controlOptionC,
     .dispositions = {Swallow, Swallow, Swallow, Swallow},
     .cleaningModeAfter = true},
    {.name = "Control-Option-Shift-C does not leave cleaning mode",
     .events = {keyDown(C, 100, Flags::control | Flags::option | Flags::shift)},
     .sounds = {},
     .cleaningMode = true,
     .cleaningShortcut = controlOptionC,
     .dispositions = {Swallow},
     .cleaningModeAfter = true},
    {.name = "Control-Option-C leaves cleaning mode; the rest of the press sounds",
     .events = {flagsChanged(ctrlLeft, Flags::control, 100),
                flagsChanged(altLeft, Flags::control | Flags::option, 200),
                keyDown(C, 300, Flags::control | Flags::option | Flags::capsLock),
                keyUp(C, 400, Flags::control | Flags::option),
                flagsChanged(ctrlLeft, Flags::option, 500), flagsChanged(altLeft, 0, 600),
                flagsChanged(ctrlLeft, Flags::control, 700)},
     // From a source that cannot tell a key's state: the modifiers' presses were
     // swallowed, so their releases sound as presses and the next press of Control sounds
     // as a release (the next case shows the real back ends' events).
     .sounds = {{C, false}, {ctrlLeft, true}, {altLeft, true}, {ctrlLeft, false}},
     .pressedAfter = {altLeft},
     .cleaningMode = true,
     .cleaningShortcut = controlOptionC,
     .dispositions = {Swallow, Swallow, Swallow, Pass, Pass, Pass, Pass},
     .cleaningModeAfter = false},
    {.name = "with the true key state, swallowed modifier presses do not invert the releases",
     .events = {reported(flagsChanged(ctrlLeft, Flags::control, 100), true),
                reported(flagsChanged(altLeft, Flags::control | Flags::option, 200), true),
                reported(keyDown(C, 300, Flags::control | Flags::option), true),
                reported(keyUp(C, 400, Flags::control | Flags::option), false),
                reported(flagsChanged(ctrlLeft, Flags::option, 500), false),
                reported(flagsChanged(altLeft, 0, 600), false),
                reported(flagsChanged(ctrlLeft, Flags::control, 700), true)},
     .sounds = {{C, false}, {ctrlLeft, false}, {altLeft, false}, {ctrlLeft, true}},
     .pressedAfter = {ctrlLeft},
     .cleaningMode = true,
     .cleaningShortcut = controlOptionC,
     .dispositions = {Swallow, Swallow, Swallow, Pass, Pass, Pass, Pass},
     .cleaningModeAfter = false},
    {.name = "with the true key state, a press after a dropped release sounds; repeats do not",
     .events = {reported(keyDown(A, 100), true), reported(keyUp(A, 104), false),
                reported(keyDown(A, 200), true), reported(keyDown(A, 230), true, true),
                reported(keyUp(A, 300), false)},
     .sounds = {{A, true}, {A, true}, {A, false}},
     .ignoreRapid = true},
    {.name = "without a stored shortcut no key leaves cleaning mode",
     .events = {keyDown(C, 100, Flags::control | Flags::option)},
     .sounds = {},
     .cleaningMode = true,
     .dispositions = {Swallow},
     .cleaningModeAfter = true},
    {.name = "auto-mute while music plays leaves pressedKeys alone",
     .events = {keyDown(A, 100), flagsChanged(shiftLeft, Flags::shift, 200)},
     .sounds = {},
     .autoMute = true,
     .musicPlaying = true},
    {.name = "music playing without auto-mute still sounds",
     .events = {keyDown(A, 100)},
     .sounds = {{A, true}},
     .pressedAfter = {A},
     .musicPlaying = true},
    {.name = "auto-mute without music still sounds",
     .events = {keyDown(A, 100)},
     .sounds = {{A, true}},
     .pressedAfter = {A},
     .autoMute = true},
};

class KeyboardDecisionTable : public ::testing::TestWithParam<Case> {};

TEST_P(KeyboardDecisionTable, Decides) {
    const Case& c = GetParam();
    InputTestWorld world;
    world.settings.setIgnoreRapidKeyEvents(c.ignoreRapid);
    world.settings.setDisableModifierKeys(c.disableModifiers);
    world.settings.setAutoMuteOnMusicPlayback(c.autoMute);
    world.musicPlaying = c.musicPlaying;
    world.shortcuts.setShortcut(ShortcutName::toggleCleaningMode, c.cleaningShortcut);
    // Set before the tracker exists, so a row in cleaning mode also relies on start() taking up a
    // mode that is already on.
    world.utility.setCleaningMode(c.cleaningMode);

    KeyboardEventTracker tracker(world.source, world.utility, world.shortcuts, world.settings,
                                 world.center, world.dispatcher, world.isMusicAppPlaying(),
                                 world.playKeySound());
    tracker.start();

    std::vector<TapDisposition> dispositions;
    for (const auto& event : c.events) {
        // Events go straight to the handler instead of through the source, because the disposition
        // it returns is part of what is checked.
        dispositions.push_back(tracker.handleEvent(event));
    }
    // Nothing plays on the event's own thread: requests wait on the user-interactive queue.
    EXPECT_TRUE(world.keySounds().empty());
    world.dispatcher.drain();

    EXPECT_EQ(world.keySounds(), c.sounds);
    // Copied into a set because the order in which keys are held does not matter here.
    EXPECT_EQ(std::set<int64_t>(tracker.pressedKeys().begin(), tracker.pressedKeys().end()),
              c.pressedAfter);
    std::vector<TapDisposition> expected = c.dispositions;
    if (expected.empty()) {
        // A row without dispositions expects Pass once for each event, so that both lists have the
        // same length.
        expected.assign(c.events.size(), Pass);
    }
    EXPECT_EQ(dispositions, expected);
    EXPECT_EQ(world.utility.isCleaningMode(), c.cleaningModeAfter);
    // One request for each sound: a silent event must not submit work that then does nothing. The
    // count is of requests ever submitted, so the drain above does not lower it.
    EXPECT_EQ(world.dispatcher.submittedCount(Queue::UserInteractive), c.sounds.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyboardDecisionTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name;
                             // Test names may hold letters, digits and underscores, so other
                             // characters become "_": "10.0 ms" turns into "10_0_ms". Names have
                             // to stay unique after this, so two rows may not differ in
                             // punctuation alone. The cast is needed because isalnum is undefined
                             // for negative char values.
                             for (const char* p = info.param.name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(KeyboardEventTracker, RapidFilterLeavesTheClockAloneWhenOff) {
    InputTestWorld world;
    // The dispatcher counts in seconds and the tracker in milliseconds: two seconds here become a
    // starting time of 2000.0.
    world.dispatcher.advance(2.0);
    KeyboardEventTracker tracker(world.source, world.utility, world.shortcuts, world.settings,
                                 world.center, world.dispatcher, world.isMusicAppPlaying(),
                                 world.playKeySound());
    tracker.start();
    EXPECT_DOUBLE_EQ(tracker.lastEventTime(), 2000.0);
    world.source.deliver(keyDown(A, 2500));
    // The event at 2500 leaves the time at 2000 because the filter is off; the clock moves only
    // while the filter is in use.
    EXPECT_DOUBLE_EQ(tracker.lastEventTime(), 2000.0);
    // Takes effect with the next event, without a restart: the release at 2600 is the first to
    // move the clock.
    world.settings.setIgnoreRapidKeyEvents(true);
    world.source.deliver(keyUp(A, 2600));
    EXPECT_DOUBLE_EQ(tracker.lastEventTime(), 2600.0);
}

TEST(KeyboardEventTracker, TapLifecycle) {
    InputTestWorld world;
    StdoutCapture out;
    KeyboardEventTracker tracker(world.source, world.utility, world.shortcuts, world.settings,
                                 world.center, world.dispatcher, world.isMusicAppPlaying(),
                                 world.playKeySound());
    // An untrusted source refuses the tap. start() then prints one line and leaves the tracker
    // stopped, and a later start() may try again.
    world.source.trusted = false;
    tracker.start();
    EXPECT_FALSE(tracker.isRunning());
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Failed to create event tap."});

    world.source.trusted = true;
    tracker.start();
    tracker.start();  // a second start replaces the tap
    EXPECT_TRUE(tracker.isRunning());
    // The tap asks for exactly the four kinds of key event: down, up, changed flags and
    // system-defined.
    EXPECT_EQ(world.source.combinedMask(), 0x5C00u);

    world.source.deliver(keyDown(A, 100));
    world.dispatcher.drain();
    EXPECT_EQ(world.keySounds().size(), 1u);

    // A source that lost its input: the tap goes later, on the main queue.
    world.source.deliverDisabled();
    // Still running at this point: the loss is reported from within a delivery, and removing the
    // tap there would pull it away from under the call in progress.
    EXPECT_TRUE(tracker.isRunning());
    world.dispatcher.drain();
    EXPECT_FALSE(tracker.isRunning());
    EXPECT_FALSE(world.source.hasTaps());
}

// The grab has to follow the mode whichever way it changes: by the switch, by the shortcut seen in
// the tracker, by a toggle, or by stopping and starting the tracker.
TEST(KeyboardEventTracker, KeyboardIsGrabbedExactlyWhileCleaningModeIsOn) {
    InputTestWorld world;
    world.shortcuts.setShortcut(ShortcutName::toggleCleaningMode, controlOptionC);
    KeyboardEventTracker tracker(world.source, world.utility, world.shortcuts, world.settings,
                                 world.center, world.dispatcher, world.isMusicAppPlaying(),
                                 world.playKeySound());
    tracker.start();
    EXPECT_FALSE(world.source.keyboardGrabbed());

    world.utility.setCleaningMode(true);  // the settings window's switch
    // Nothing is drained between the change and this check, so the grab has to follow within the
    // call that sets the mode.
    EXPECT_TRUE(world.source.keyboardGrabbed());

    world.source.deliver(keyDown(C, 100, Flags::control | Flags::option));
    EXPECT_FALSE(world.utility.isCleaningMode());
    // The grab ends while the shortcut's own key press is still being delivered, so the keyboard
    // is free again as soon as the mode is off.
    EXPECT_FALSE(world.source.keyboardGrabbed());

    world.utility.toggleCleaningMode();
    EXPECT_TRUE(world.source.keyboardGrabbed());
    // Stopping must release the keyboard although cleaning mode stays on; otherwise the keys would
    // be held back with no tracker left to recognise the shortcut.
    tracker.stop();
    EXPECT_FALSE(world.source.keyboardGrabbed());

    // A tracker started while the mode is on takes the keyboard at once.
    tracker.start();
    EXPECT_TRUE(world.source.keyboardGrabbed());
}

// Tracker and facility both know the same shortcut, and each press may toggle the mode just once.
// If the facility also heard the press with which the tracker ends the mode, its handler would
// switch the mode straight back on.
TEST(KeyboardEventTracker, CleaningModeShortcutToggleIsSeenOnceWithTheFacilityListening) {
    InputTestWorld world;
    world.shortcuts.setShortcut(ShortcutName::toggleCleaningMode, controlOptionC);
    world.shortcuts.setKeyDownHandler(ShortcutName::toggleCleaningMode,
                                      [&] { world.utility.toggleCleaningMode(); });
    // The facility listens first here, yet it still hears only what the tracker lets pass.
    ASSERT_TRUE(world.shortcuts.start(world.source));
    KeyboardEventTracker tracker(world.source, world.utility, world.shortcuts, world.settings,
                                 world.center, world.dispatcher, world.isMusicAppPlaying(),
                                 world.playKeySound());
    tracker.start();

    const uint64_t controlOption = Flags::control | Flags::option;
    world.source.deliver(keyDown(C, 100, controlOption));  // mode off: the facility turns it on
    // The facility's handler runs on the main queue, so the mode comes on here and not during the
    // delivery; the press itself was handled with the mode off and sounds.
    world.dispatcher.drain();
    EXPECT_TRUE(world.utility.isCleaningMode());
    world.source.deliver(keyUp(C, 200, controlOption));

    world.source.deliver(keyDown(C, 300, controlOption));  // mode on: the tracker turns it off
    world.dispatcher.drain();
    EXPECT_FALSE(world.utility.isCleaningMode());
    // One post for on and one for off; a press acted on twice would add another.
    EXPECT_EQ(world.posts(SettingsEngine::cleaningModeDidChange), 2);
    // Only the first press sounded; the release in cleaning mode and the press that ended
    // it were swallowed.
    EXPECT_EQ(world.keySounds(), (std::vector<KeySound>{{C, true}}));
}

// Here cleaning mode begins with the shortcut's keys down, so their releases are swallowed, and it
// is then ended by other means. Neither the facility nor the tracker may go on treating Control,
// Option and C as held, or the second press would be taken for a repeat, stay silent and start
// nothing.
TEST(KeyboardEventTracker, AShortcutThatStartedCleaningModeWorksAgainAfterTheSwitchEndedIt) {
    InputTestWorld world;
    world.shortcuts.setShortcut(ShortcutName::toggleCleaningMode, controlOptionC);
    world.shortcuts.setKeyDownHandler(ShortcutName::toggleCleaningMode,
                                      [&] { world.utility.toggleCleaningMode(); });
    KeyboardEventTracker tracker(world.source, world.utility, world.shortcuts, world.settings,
                                 world.center, world.dispatcher, world.isMusicAppPlaying(),
                                 world.playKeySound());
    tracker.start();
    ASSERT_TRUE(world.shortcuts.start(world.source));

    const uint64_t controlOption = Flags::control | Flags::option;
    // One full use of the shortcut, its six events 1 ms apart. Each carries the true key state,
    // which is what lets the tracker recognise the second round's presses although it was not
    // given the earlier releases.
    auto pressShortcut = [&](double time) {
        world.source.deliver(reported(flagsChanged(ctrlLeft, Flags::control, time), true));
        world.source.deliver(reported(flagsChanged(altLeft, controlOption, time + 1), true));
        world.source.deliver(reported(keyDown(C, time + 2, controlOption), true));
        // Draining between the presses and the releases lets the handler switch the mode on at
        // this point; drained later, the releases would still pass and the case under test would
        // not arise.
        world.dispatcher.drain();
        // Cleaning mode is on before the keys come up: their releases are swallowed.
        world.source.deliver(reported(keyUp(C, time + 3, controlOption), false));
        world.source.deliver(reported(flagsChanged(altLeft, Flags::control, time + 4), false));
        world.source.deliver(reported(flagsChanged(ctrlLeft, 0, time + 5), false));
    };

    pressShortcut(100);
    ASSERT_TRUE(world.utility.isCleaningMode());
    world.utility.setCleaningMode(false);  // ended by the settings window's switch

    pressShortcut(200);
    EXPECT_TRUE(world.utility.isCleaningMode());
    // Both presses sounded in full, as presses.
    const std::vector<KeySound> press = {{ctrlLeft, true}, {altLeft, true}, {C, true}};
    std::vector<KeySound> expected = press;
    // Six sounds in all, three presses from each round and no releases, since those came while the
    // mode was on.
    expected.insert(expected.end(), press.begin(), press.end());
    EXPECT_EQ(world.keySounds(), expected);
}

TEST(KeyboardEventTracker, MediaKeyTables) {
    struct Row {
        // The upper half of the low 32 bits is the key type, the next byte the state (0x0A for
        // down) and the lowest bit the repeat mark. 0x00100A00 is therefore type 0x10, down and
        // not a repeat, and gives 100. In 0x100000000A00 the extra bit lies above bit 32, so the
        // type is still 0 and the result 111.
        int64_t data1;
        // Consulted when the key type is in neither table. It may then be a code from either of
        // them: with type 0x0E, 176 gives 96 as a special-key code and 3 gives 122 as a key type.
        // -1 is in neither and gives nothing, but 0 is a valid key type and gives 111.
        int64_t keyCode;
        // The key whose sound is played, or nothing when the event is to stay silent.
        std::optional<int64_t> expected;
    };
    const Row rows[] = {
        {0x00030A00, 0, 122},
        {0x00020A00, 0, 120},
        {0x000D0A00, 0, 118},
        {0x00160A00, 0, 96},
        {0x00150A00, 0, 97},
        {0x00120A00, 0, 98},
        {0x00100A00, 0, 100},
        {0x00110A00, 0, 101},
        {0x00070A00, 0, 109},
        {0x00010A00, 0, 103},
        {0x00000A00, 0, 111},
        // Key types that are special-key codes, then the key-code field in both tables.
        {0x00A00A00, 0, 99},
        {0x00830A00, 0, 118},
        {0x000E0A00, 176, 96},
        {0x000E0A00, 3, 122},
        {0x000E0A00, -1, std::nullopt},
        {0x000E0A00, 0, 111},
        // Only presses: state down with the repeat bit clear. Bits above 32 do not matter.
        {0x00000B00, 0, std::nullopt},
        {0x00000A01, 0, std::nullopt},
        {0x100000000A00, 0, 111},
    };
    for (const auto& row : rows) {
        // The lookup needs no tracker and keeps no state between rows, so their order does not
        // matter. Events of another subtype are covered by the decision table.
        EXPECT_EQ(KeyboardEventTracker::functionKeyCodeForSystemEvent(8, row.data1, row.keyCode),
                  row.expected)
            << std::hex << row.data1 << " key code " << std::dec << row.keyCode;
    }
}

}  // namespace
}  // namespace clatterly::test
