/*
 * Checks the way from Linux key codes to the app's input events, first the key table alone and
 * then the decoder. A table lookup takes just a code, while a decoder remembers held modifiers and
 * Caps Lock from one call to the next. The order of decodeKey calls within a test therefore
 * matters, and a test that needs a clean state makes a new decoder.
 */
#include "platform/linux/LinuxInputDecoder.h"
#include "platform/linux/LinuxKeyTable.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>

namespace clatterly {
namespace {

namespace Type = InputEventType;
namespace Flags = InputEventFlags;

TEST(LinuxKeyTable, EveryNamedKeyArrivesWithItsCode) {
    // The standard codes of every key name: digits, keypad, letters, punctuation, editing,
    // modifiers, arrows and function keys.
    const std::set<int64_t> named = {
        18,  19,  20,  21,  23,  22,  26,  28,  25, 29, 83, 84,  85,  86,  87,  88, 89,
        91,  92,  82,  67,  75,  69,  78,  81,  65, 71, 76, 12,  13,  14,  15,  17, 16,
        32,  34,  31,  35,  0,   1,   2,   3,   5,  4,  38, 40,  37,  6,   7,   8,  9,
        11,  45,  46,  24,  27,  33,  30,  41,  39, 43, 47, 44,  42,  50,  48,  49, 51,
        53,  36,  115, 119, 116, 121, 117, 57,  59, 62, 63, 54,  55,  56,  60,  58, 61,
        123, 124, 125, 126, 122, 120, 99,  118, 96, 97, 98, 100, 101, 109, 103, 111};
    // A set drops duplicates, so a code typed twice or left out shows up here as a wrong size.
    ASSERT_EQ(named.size(), 101u);
    std::set<int64_t> reached;
    // Goes through the Linux codes up to and including KEY_MAX and gathers what they map to, so a
    // virtual code may be reached from more than one key.
    for (unsigned code = 0; code <= KEY_MAX; ++code) {
        auto mapping = linuxKeyMapping(static_cast<uint16_t>(code));
        // Media keys number their codes separately: volume up has code 0, the same as the A key.
        // Counting them would hide a missing letter.
        if (mapping && mapping->role != LinuxKeyMapping::Role::MediaKey) {
            reached.insert(mapping->code);
        }
    }
    for (int64_t code : named) {
        EXPECT_TRUE(reached.count(code)) << "no Linux key gives virtual key code " << code;
    }

    struct Anchor {
        uint16_t linux;
        LinuxKeyMapping::Role role;
        int64_t code;
    };
    using R = LinuxKeyMapping::Role;
    // The set above would still match if two keys were swapped, so these pairs pin down exact
    // results for each role.
    for (const Anchor& a : {Anchor{KEY_A, R::Key, 0}, Anchor{KEY_LEFTSHIFT, R::Modifier, 56},
                            Anchor{KEY_CAPSLOCK, R::CapsLock, 57}, Anchor{KEY_F1, R::Key, 122},
                            Anchor{KEY_BACKSPACE, R::Key, 51}, Anchor{KEY_DELETE, R::Key, 117},
                            Anchor{KEY_RIGHTMETA, R::Modifier, 54}, Anchor{KEY_KPENTER, R::Key, 76},
                            Anchor{KEY_GRAVE, R::Key, 50}, Anchor{KEY_VOLUMEUP, R::MediaKey, 0},
                            Anchor{KEY_PLAYPAUSE, R::MediaKey, 16}}) {
        auto mapping = linuxKeyMapping(a.linux);
        ASSERT_TRUE(mapping) << a.linux;
        EXPECT_EQ(mapping->role, a.role) << a.linux;
        EXPECT_EQ(mapping->code, a.code) << a.linux;
    }
    // A mouse button, a key the table leaves out and a number beyond KEY_MAX all have to give no
    // mapping.
    EXPECT_FALSE(linuxKeyMapping(BTN_LEFT));
    EXPECT_FALSE(linuxKeyMapping(KEY_POWER));
    EXPECT_FALSE(linuxKeyMapping(0xFFFF));
}

// data1 comes last with a default of 0, so that only the media key expectations need to spell it
// out.
struct Expect {
    uint32_t type;
    int64_t keyCode;
    uint64_t flags;
    int64_t data1 = 0;
};

void expectEvent(const std::optional<InputEvent>& event, const Expect& e) {
    // Leaves this helper when there is no event, so the lines below do not read an empty optional.
    // The calling test itself carries on.
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, e.type);
    EXPECT_EQ(event->keyCode, e.keyCode);
    EXPECT_EQ(event->flags, e.flags);
    EXPECT_EQ(event->data1, e.data1);
}

TEST(LinuxInputDecoder, KeysModifiersCapsLockAndRepeats) {
    LinuxInputDecoder decoder;
    expectEvent(decoder.decodeKey(KEY_LEFTSHIFT, KeyState::Down, 1),
                {Type::flagsChanged, 56, Flags::shift});
    // A held modifier makes no event when it repeats, whereas a held letter gives a further
    // keyDown, as A does below.
    EXPECT_FALSE(decoder.decodeKey(KEY_LEFTSHIFT, KeyState::Repeat, 2));
    // The second Shift still makes an event with its own key code, although the flags stay the
    // same.
    expectEvent(decoder.decodeKey(KEY_RIGHTSHIFT, KeyState::Down, 3),
                {Type::flagsChanged, 60, Flags::shift});
    expectEvent(decoder.decodeKey(KEY_A, KeyState::Down, 4), {Type::keyDown, 0, Flags::shift});
    expectEvent(decoder.decodeKey(KEY_A, KeyState::Repeat, 5), {Type::keyDown, 0, Flags::shift});
    // Shift stays in the flags until both Shift keys are up.
    expectEvent(decoder.decodeKey(KEY_LEFTSHIFT, KeyState::Up, 6),
                {Type::flagsChanged, 56, Flags::shift});
    expectEvent(decoder.decodeKey(KEY_RIGHTSHIFT, KeyState::Up, 7), {Type::flagsChanged, 60, 0});
    expectEvent(decoder.decodeKey(KEY_A, KeyState::Up, 8), {Type::keyUp, 0, 0});

    // The flags describe the state after the event and add up: Control alone, then with Option,
    // then with Command.
    expectEvent(decoder.decodeKey(KEY_LEFTCTRL, KeyState::Down, 9),
                {Type::flagsChanged, 59, Flags::control});
    expectEvent(decoder.decodeKey(KEY_RIGHTALT, KeyState::Down, 10),
                {Type::flagsChanged, 61, Flags::control | Flags::option});
    expectEvent(decoder.decodeKey(KEY_LEFTMETA, KeyState::Down, 11),
                {Type::flagsChanged, 55, Flags::control | Flags::option | Flags::command});

    // A fresh decoder, because the first one still holds Control, Option and Command.
    LinuxInputDecoder caps;
    expectEvent(caps.decodeKey(KEY_CAPSLOCK, KeyState::Down, 1),
                {Type::flagsChanged, 57, Flags::capsLock});
    EXPECT_FALSE(caps.decodeKey(KEY_CAPSLOCK, KeyState::Repeat, 2));
    // Caps Lock switches on the press and its release makes no event. The flag is therefore still
    // set when B goes down, and the next press clears it.
    EXPECT_FALSE(caps.decodeKey(KEY_CAPSLOCK, KeyState::Up, 3));
    expectEvent(caps.decodeKey(KEY_B, KeyState::Down, 4), {Type::keyDown, 11, Flags::capsLock});
    expectEvent(caps.decodeKey(KEY_CAPSLOCK, KeyState::Down, 5), {Type::flagsChanged, 57, 0});

    // A modifier released that was never pressed (before we listened, or a synthetic
    // release) changes nothing; unknown keys make nothing either.
    LinuxInputDecoder late;
    EXPECT_FALSE(late.decodeKey(KEY_LEFTALT, KeyState::Up, 1));
    EXPECT_FALSE(late.decodeKey(KEY_PROG1, KeyState::Down, 2));
}

TEST(LinuxInputDecoder, EveryKeyEventCarriesTheKeysTrueState) {
    // Listeners that miss events (cleaning mode swallows them) rely on these, not on what
    // they saw before: a modifier's release must never read as a press.
    struct Row {
        uint16_t linux;
        KeyState state;
        uint32_t type;
        bool isDown;
        bool isRepeat;
    };
    // The rows run in order through one decoder. A modifier's release needs its press earlier in
    // the list, as a release without one gives no event and would stop the test. Caps Lock has no
    // release row for the same reason.
    const Row rows[] = {
        {KEY_LEFTCTRL, KeyState::Down, Type::flagsChanged, true, false},
        {KEY_LEFTALT, KeyState::Down, Type::flagsChanged, true, false},
        {KEY_C, KeyState::Down, Type::keyDown, true, false},
        {KEY_C, KeyState::Repeat, Type::keyDown, true, true},
        {KEY_C, KeyState::Up, Type::keyUp, false, false},
        {KEY_LEFTALT, KeyState::Up, Type::flagsChanged, false, false},
        {KEY_LEFTCTRL, KeyState::Up, Type::flagsChanged, false, false},
        {KEY_RIGHTMETA, KeyState::Down, Type::flagsChanged, true, false},
        {KEY_RIGHTMETA, KeyState::Up, Type::flagsChanged, false, false},
        {KEY_CAPSLOCK, KeyState::Down, Type::flagsChanged, true, false},
    };
    LinuxInputDecoder decoder;
    double time = 0;
    for (const Row& row : rows) {
        // The times rise from 1 to 10, one step for each row.
        const auto event = decoder.decodeKey(row.linux, row.state, ++time);
        ASSERT_TRUE(event) << row.linux;
        EXPECT_EQ(event->type, row.type) << row.linux;
        // Press and release of a modifier share the type flagsChanged, so this field is what tells
        // them apart. Comparing with an optional also fails when the field was left unset.
        EXPECT_EQ(event->keyIsDown, std::optional<bool>(row.isDown)) << row.linux;
        EXPECT_EQ(event->isRepeat, row.isRepeat) << row.linux;
    }
}

TEST(LinuxInputDecoder, MediaKeysBecomeSystemDefinedEvents) {
    LinuxInputDecoder decoder;
    const auto down = decoder.decodeKey(KEY_VOLUMEUP, KeyState::Down, 1);
    // data1 holds the media key's code above the low 16 bits, then a byte of 0A for a press or 0B
    // for a release, and 1 in the lowest bit for a repeat. Play/pause has code 16, hex 10, so its
    // press reads 0x00100A00.
    expectEvent(down, {Type::systemDefined, -1, 0, 0x00000A00});
    EXPECT_EQ(down->subtype, 8);
    expectEvent(decoder.decodeKey(KEY_VOLUMEUP, KeyState::Repeat, 2),
                {Type::systemDefined, -1, 0, 0x00000A01});
    expectEvent(decoder.decodeKey(KEY_VOLUMEUP, KeyState::Up, 3),
                {Type::systemDefined, -1, 0, 0x00000B00});
    expectEvent(decoder.decodeKey(KEY_PLAYPAUSE, KeyState::Down, 4),
                {Type::systemDefined, -1, 0, 0x00100A00});
    expectEvent(decoder.decodeKey(KEY_BRIGHTNESSDOWN, KeyState::Down, 5),
                {Type::systemDefined, -1, 0, 0x00030A00});
    expectEvent(decoder.decodeKey(KEY_MUTE, KeyState::Down, 6),
                {Type::systemDefined, -1, 0, 0x00070A00});
}

}  // namespace
}  // namespace clatterly
