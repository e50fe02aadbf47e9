/*
 * Holds the key translation as a readable list of rows and turns it at compile time into an array
 * indexed by Linux key code. A lookup is then one range check and one indexed read, with no search
 * through the rows. The finished table is constant, so lookups share no changing state and need no
 * set-up call or lock. To support another key, add a row; the array and the lookup pick it up by
 * themselves.
 */
#include "platform/linux/LinuxKeyTable.h"

#include "platform/InputSource.h"

#include <linux/input-event-codes.h>

#include <array>

namespace clatterly {

namespace {

using Role = LinuxKeyMapping::Role;

// One line of the source list. The flag comes last and defaults to 0, so that rows for ordinary
// and media keys can leave it out.
struct Row {
    uint16_t linuxCode;
    Role role;
    // Read according to the role: a virtual key code for keys, modifiers and Caps Lock, a media
    // key type for media keys. The number alone is ambiguous, since 0 is the A key under Role::Key
    // and volume up under Role::MediaKey.
    int64_t code;
    uint64_t flag = 0;
};

// Media key types, numbered as the system-defined events number them.
enum MediaKeyType : int64_t {
    // These numbers leave the program's tables: decodeKey shifts them into data1 of the event.
    // They must keep the values that readers of data1 expect, so the gaps between them are not
    // free to be closed up. The enum is unscoped so that its names convert to Row::code without a
    // cast.
    soundUp = 0,
    soundDown = 1,
    brightnessUp = 2,
    brightnessDown = 3,
    mute = 7,
    eject = 14,
    play = 16,
    next = 17,
    previous = 18,
    fast = 19,
    rewind = 20,
    illuminationUp = 21,
    illuminationDown = 22,
    illuminationToggle = 23,
};

// The order of rows serves the reader, as the lookup goes by Linux code. Were one code listed
// twice, the later row would overwrite the earlier one. Several Linux codes may share a result, as
// F13 and Print Screen both give 105, so the mapping cannot be reversed to a single Linux key.
constexpr Row kRows[] = {
    // Letters.
    {KEY_A, Role::Key, 0},
    {KEY_S, Role::Key, 1},
    {KEY_D, Role::Key, 2},
    {KEY_F, Role::Key, 3},
    {KEY_H, Role::Key, 4},
    {KEY_G, Role::Key, 5},
    {KEY_Z, Role::Key, 6},
    {KEY_X, Role::Key, 7},
    {KEY_C, Role::Key, 8},
    {KEY_V, Role::Key, 9},
    {KEY_B, Role::Key, 11},
    {KEY_Q, Role::Key, 12},
    {KEY_W, Role::Key, 13},
    {KEY_E, Role::Key, 14},
    {KEY_R, Role::Key, 15},
    {KEY_Y, Role::Key, 16},
    {KEY_T, Role::Key, 17},
    {KEY_O, Role::Key, 31},
    {KEY_U, Role::Key, 32},
    {KEY_I, Role::Key, 34},
    {KEY_P, Role::Key, 35},
    {KEY_L, Role::Key, 37},
    {KEY_J, Role::Key, 38},
    {KEY_K, Role::Key, 40},
    {KEY_N, Role::Key, 45},
    {KEY_M, Role::Key, 46},
    // Digits.
    {KEY_1, Role::Key, 18},
    {KEY_2, Role::Key, 19},
    {KEY_3, Role::Key, 20},
    {KEY_4, Role::Key, 21},
    {KEY_6, Role::Key, 22},
    {KEY_5, Role::Key, 23},
    {KEY_9, Role::Key, 25},
    {KEY_7, Role::Key, 26},
    {KEY_8, Role::Key, 28},
    {KEY_0, Role::Key, 29},
    // Punctuation.
    {KEY_EQUAL, Role::Key, 24},
    {KEY_MINUS, Role::Key, 27},
    {KEY_RIGHTBRACE, Role::Key, 30},
    {KEY_LEFTBRACE, Role::Key, 33},
    {KEY_APOSTROPHE, Role::Key, 39},
    {KEY_SEMICOLON, Role::Key, 41},
    {KEY_BACKSLASH, Role::Key, 42},
    {KEY_COMMA, Role::Key, 43},
    {KEY_SLASH, Role::Key, 44},
    {KEY_DOT, Role::Key, 47},
    {KEY_GRAVE, Role::Key, 50},
    // Editing and whitespace.
    {KEY_ENTER, Role::Key, 36},
    {KEY_TAB, Role::Key, 48},
    {KEY_SPACE, Role::Key, 49},
    {KEY_BACKSPACE, Role::Key, 51},
    {KEY_ESC, Role::Key, 53},
    {KEY_HOME, Role::Key, 115},
    {KEY_PAGEUP, Role::Key, 116},
    {KEY_DELETE, Role::Key, 117},
    {KEY_END, Role::Key, 119},
    {KEY_PAGEDOWN, Role::Key, 121},
    // Arrows.
    {KEY_LEFT, Role::Key, 123},
    {KEY_RIGHT, Role::Key, 124},
    {KEY_DOWN, Role::Key, 125},
    {KEY_UP, Role::Key, 126},
    // Modifiers. Super is the command key.
    {KEY_RIGHTMETA, Role::Modifier, 54, InputEventFlags::command},
    {KEY_LEFTMETA, Role::Modifier, 55, InputEventFlags::command},
    {KEY_LEFTSHIFT, Role::Modifier, 56, InputEventFlags::shift},
    {KEY_LEFTALT, Role::Modifier, 58, InputEventFlags::option},
    {KEY_LEFTCTRL, Role::Modifier, 59, InputEventFlags::control},
    {KEY_RIGHTSHIFT, Role::Modifier, 60, InputEventFlags::shift},
    {KEY_RIGHTALT, Role::Modifier, 61, InputEventFlags::option},
    {KEY_RIGHTCTRL, Role::Modifier, 62, InputEventFlags::control},
    {KEY_FN, Role::Modifier, 63, InputEventFlags::function},
    {KEY_CAPSLOCK, Role::CapsLock, 57, InputEventFlags::capsLock},
    // Numeric keypad.
    {KEY_KPDOT, Role::Key, 65},
    {KEY_KPASTERISK, Role::Key, 67},
    {KEY_KPPLUS, Role::Key, 69},
    {KEY_NUMLOCK, Role::Key, 71},
    {KEY_KPSLASH, Role::Key, 75},
    {KEY_KPENTER, Role::Key, 76},
    {KEY_KPMINUS, Role::Key, 78},
    {KEY_KPEQUAL, Role::Key, 81},
    {KEY_KP0, Role::Key, 82},
    {KEY_KP1, Role::Key, 83},
    {KEY_KP2, Role::Key, 84},
    {KEY_KP3, Role::Key, 85},
    {KEY_KP4, Role::Key, 86},
    {KEY_KP5, Role::Key, 87},
    {KEY_KP6, Role::Key, 88},
    {KEY_KP7, Role::Key, 89},
    {KEY_KP8, Role::Key, 91},
    {KEY_KP9, Role::Key, 92},
    // Function keys.
    {KEY_F1, Role::Key, 122},
    {KEY_F2, Role::Key, 120},
    {KEY_F3, Role::Key, 99},
    {KEY_F4, Role::Key, 118},
    {KEY_F5, Role::Key, 96},
    {KEY_F6, Role::Key, 97},
    {KEY_F7, Role::Key, 98},
    {KEY_F8, Role::Key, 100},
    {KEY_F9, Role::Key, 101},
    {KEY_F10, Role::Key, 109},
    {KEY_F11, Role::Key, 103},
    {KEY_F12, Role::Key, 111},
    // Keys without a name of their own; they sound with the pack's default entry. PC keys
    // sit where the same row of a full-size keyboard has them (Print Screen as F13 ...).
    {KEY_F13, Role::Key, 105},
    {KEY_F14, Role::Key, 107},
    {KEY_F15, Role::Key, 113},
    {KEY_F16, Role::Key, 106},
    {KEY_F17, Role::Key, 64},
    {KEY_F18, Role::Key, 79},
    {KEY_F19, Role::Key, 80},
    {KEY_F20, Role::Key, 90},
    {KEY_SYSRQ, Role::Key, 105},
    {KEY_SCROLLLOCK, Role::Key, 107},
    {KEY_PAUSE, Role::Key, 113},
    {KEY_INSERT, Role::Key, 114},
    {KEY_COMPOSE, Role::Key, 110},
    {KEY_KPCOMMA, Role::Key, 95},
    {KEY_102ND, Role::Key, 10},
    {KEY_YEN, Role::Key, 93},
    {KEY_RO, Role::Key, 94},
    {KEY_HANGEUL, Role::Key, 104},
    {KEY_HANJA, Role::Key, 102},
    {KEY_KATAKANAHIRAGANA, Role::Key, 104},
    {KEY_MUHENKAN, Role::Key, 102},
    // Top-row keys that some keyboards send instead of F3 and F4.
    {KEY_SCALE, Role::Key, 160},
    {KEY_DASHBOARD, Role::Key, 130},
    // Media keys.
    {KEY_VOLUMEUP, Role::MediaKey, soundUp},
    {KEY_VOLUMEDOWN, Role::MediaKey, soundDown},
    {KEY_MUTE, Role::MediaKey, mute},
    {KEY_BRIGHTNESSUP, Role::MediaKey, brightnessUp},
    {KEY_BRIGHTNESSDOWN, Role::MediaKey, brightnessDown},
    {KEY_PLAYPAUSE, Role::MediaKey, play},
    {KEY_PLAY, Role::MediaKey, play},
    {KEY_PAUSECD, Role::MediaKey, play},
    {KEY_PLAYCD, Role::MediaKey, play},
    {KEY_NEXTSONG, Role::MediaKey, next},
    {KEY_PREVIOUSSONG, Role::MediaKey, previous},
    {KEY_FASTFORWARD, Role::MediaKey, fast},
    {KEY_REWIND, Role::MediaKey, rewind},
    {KEY_EJECTCD, Role::MediaKey, eject},
    {KEY_KBDILLUMUP, Role::MediaKey, illuminationUp},
    {KEY_KBDILLUMDOWN, Role::MediaKey, illuminationDown},
    {KEY_KBDILLUMTOGGLE, Role::MediaKey, illuminationToggle},
};

// KEY_MAX is itself a valid code, so the array needs one slot more to hold it.
constexpr size_t kTableSize = KEY_MAX + 1;

// Presence needs its own field because an all-zero mapping is a real one: KEY_A is Role::Key with
// code 0 and flag 0. Without it, unlisted codes would be taken for the A key.
struct Slot {
    bool present = false;
    LinuxKeyMapping mapping{Role::Key, 0, 0};
};

// Starts with every slot absent and fills in those that have a row. As this runs in a constant
// expression, a row whose code lies outside the array stops the build instead of writing past the
// end.
constexpr std::array<Slot, kTableSize> buildTable() {
    std::array<Slot, kTableSize> table{};
    for (const Row& row : kRows) {
        // KEY_LEFTSHIFT, Linux code 42, fills slot 42 with the Modifier role, virtual code 56 and
        // the shift flag.
        table[row.linuxCode] = Slot{true, LinuxKeyMapping{row.role, row.code, row.flag}};
    }
    return table;
}

// Being constexpr, the table exists before any code runs, so even static initialisers elsewhere
// may look keys up.
constexpr auto kTable = buildTable();

}  // namespace

std::optional<LinuxKeyMapping> linuxKeyMapping(uint16_t linuxCode) {
    // The range test must come first. A uint16_t reaches 65535, far past the end of the table, and
    // the second test already indexes it.
    if (linuxCode >= kTableSize || !kTable[linuxCode].present) {
        return std::nullopt;
    }
    return kTable[linuxCode].mapping;
}

}  // namespace clatterly
