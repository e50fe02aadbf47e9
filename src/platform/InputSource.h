#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace clatterly {

// Event types, numbered as event taps number them, so that masks and tables read the same
// in every part of the system.
namespace InputEventType {
inline constexpr uint32_t leftMouseDown = 1;
inline constexpr uint32_t leftMouseUp = 2;
inline constexpr uint32_t rightMouseDown = 3;
inline constexpr uint32_t rightMouseUp = 4;
inline constexpr uint32_t keyDown = 10;
inline constexpr uint32_t keyUp = 11;
inline constexpr uint32_t flagsChanged = 12;
inline constexpr uint32_t systemDefined = 14;
inline constexpr uint32_t otherMouseDown = 25;
inline constexpr uint32_t otherMouseUp = 26;
// Sent to every tap, whatever its mask, when the source lost its input for good (the X
// server went away). The tap stays installed but receives nothing more.
inline constexpr uint32_t tapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr uint32_t tapDisabledByUserInput = 0xFFFFFFFF;
}  // namespace InputEventType

constexpr uint64_t inputEventMaskBit(uint32_t type) {
    return type < 64 ? uint64_t{1} << type : 0;
}

// Modifier state carried in InputEvent::flags.
namespace InputEventFlags {
inline constexpr uint64_t capsLock = 0x10000;
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;    // Alt
inline constexpr uint64_t command = 0x100000;  // Super
inline constexpr uint64_t function = 0x800000;
// The bits that make up a shortcut's modifier set.
inline constexpr uint64_t shortcutModifiers = shift | control | option | command;
}  // namespace InputEventFlags

// System-defined events of media keys: subtype 8, data1 = key type << 16 | state << 8 | repeat.
namespace SystemDefinedEvent {
inline constexpr int16_t auxControlButtons = 8;
inline constexpr int64_t keyStateDown = 0x0A;
inline constexpr int64_t keyStateUp = 0x0B;
inline constexpr int64_t repeatBit = 0x1;
}  // namespace SystemDefinedEvent

// One input event as the trackers see it.
struct InputEvent {
    uint32_t type = 0;
    int64_t keyCode = 0;     // virtual key code of key and flags-changed events; -1 for media keys
    uint64_t flags = 0;      // InputEventFlags currently in effect
    int16_t subtype = 0;     // system-defined events only
    int64_t data1 = 0;       // system-defined events only
    double timestampMs = 0;  // monotonic clock (CLOCK_MONOTONIC), milliseconds
    // Key, flags-changed (modifier) events: whether the key went down (true) or up (false),
    // as the keyboard itself reports it. Empty when the source cannot tell; listeners then
    // infer it from what they saw before, which goes wrong once a filtering tap swallowed
    // some of a key's events.
    std::optional<bool> keyIsDown;
    // Key downs whose keyIsDown is known: true for the keyboard's auto-repeat of a held key.
    bool isRepeat = false;
};

enum class TapDisposition { Pass, Swallow };

// A keyboard that cleaning mode could not take away from the desktop: its keys still reach
// the applications.
struct UnblockedKeyboard {
    std::string name;
    bool heldByAnotherProgram = false;  // another program (a key remapper) holds it
    std::string detail;                 // the system's own words, for the log
};

enum class TapOptions {
    Default,     // may swallow: a swallowed event reaches no later tap
    ListenOnly,  // sees what the filtering taps let through; its answer is ignored
};

// An installed tap. Destroying it removes it: after the destructor returns its handler is
// never called again (a handler in progress on the reader thread is waited for, unless the
// tap is destroyed from that handler itself). Taps must not outlive their source.
class InputTap {
  public:
    virtual ~InputTap() = default;

    // While any tap asks for it, the whole keyboard is taken away from the rest of the
    // desktop: key events still reach the taps but no application. Any thread.
    virtual void setGrabsKeyboard(bool grab) = 0;
};

// System-wide keyboard and mouse input. Events reach the taps on the source's own reader
// thread, one at a time and in order; filtering taps first, then listen-only taps, each
// group in the order the taps were created.
class InputSource {
  public:
    // Called on the source's reader thread.
    using Handler = std::function<TapDisposition(const InputEvent&)>;

    virtual ~InputSource() = default;

    // True when system-wide input can be observed (the X server answers with XInput 2, or
    // the keyboard devices may be read). Any thread.
    virtual bool isTrusted() = 0;

    // While isTrusted is false: what keeps input out of reach and what the user can do
    // about it, in a sentence or two for stderr and the menu. Any thread.
    virtual std::string missingPermissionHelp() { return {}; }

    // Installs a tap for the event types whose inputEventMaskBit is set in `eventMask`.
    // Returns null when the source cannot observe input; the reason went to stderr.
    virtual std::unique_ptr<InputTap> createTap(uint64_t eventMask, TapOptions options,
                                                Handler handler) = 0;

    // `handler` learns, on the reader thread, of each keyboard a grab asked for could not
    // take, once per keyboard while the grab is asked for. Sources whose grab cannot fail
    // for one keyboard alone never call it. Set before the first tap.
    using UnblockedKeyboardHandler = std::function<void(const UnblockedKeyboard&)>;
    virtual void setUnblockedKeyboardHandler(UnblockedKeyboardHandler handler) { (void)handler; }
};

}  // namespace clatterly
