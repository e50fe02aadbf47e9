/*
 * Turns text into timed key presses and releases, and supplies a fixed series of mouse clicks.
 * Each character becomes a key code with a Shift flag, and a seeded generator then sets how long
 * keys are held and how far apart they are.
 */
#include "render/TypingEvents.h"

#include "engine/KeyNames.h"

#include <algorithm>
#include <cctype>

namespace clatterly {

namespace {

// A small deterministic generator, so a phrase types with the same rhythm everywhere.
class Rhythm {
  public:
    // The + 1 keeps seed 0 from giving state 0, which shifts and xors could never leave.
    explicit Rhythm(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    // Uniform in [low, high] seconds.
    double between(double low, double high) {
        // Each call advances the state, so adding or reordering calls changes the rhythm of
        // whatever follows. The remainder runs from 0 to 10000, so both ends can occur.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return low + (high - low) * (state_ % 10001) / 10000.0;
    }

  private:
    uint32_t state_;
};

// Returns -1 for a name without an entry; typingEvents skips such characters.
int64_t codeOfName(std::string_view name) {
    for (const KeyCodeName& entry : keyCodeNames) {
        if (entry.name == name) {
            return entry.code;
        }
    }
    return -1;
}

struct TypedKey {
    int64_t code = -1;
    bool shift = false;
};

// The two strings pair up by position and must stay aligned: '?' is at index 18 in the first,
// where the second has '/'.
TypedKey keyForCharacter(char c) {
    static constexpr std::string_view kShifted = "!@#$%^&*()_+{}:\"<>?|~";
    static constexpr std::string_view kUnshifted = "1234567890-=[];',./\\`";
    if (std::isalpha(static_cast<unsigned char>(c))) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return {codeOfName(std::string_view(&lower, 1)), c != lower};
    }
    if (c == ' ') {
        return {codeOfName("space")};
    }
    if (c == '\n') {
        return {codeOfName("enter")};
    }
    if (c == '\t') {
        return {codeOfName("tab")};
    }
    if (const auto at = kShifted.find(c); at != std::string_view::npos) {
        return {codeOfName(kUnshifted.substr(at, 1)), true};
    }
    if (kUnshifted.find(c) != std::string_view::npos) {
        return {codeOfName(std::string_view(&c, 1))};
    }
    return {};
}

}  // namespace

std::vector<TypingEvent> typingEvents(std::string_view text, uint32_t seed) {
    const int64_t shiftCode = codeOfName("shiftLeft");
    Rhythm rhythm(seed);
    std::vector<TypingEvent> events;
    double time = 0.05;
    for (const char c : text) {
        const TypedKey key = keyForCharacter(c);
        if (key.code < 0) {
            continue;
        }
        const double hold = rhythm.between(0.06, 0.10);
        if (key.shift) {
            events.push_back({shiftCode, true, time});
            time += rhythm.between(0.04, 0.07);
        }
        events.push_back({key.code, true, time});
        events.push_back({key.code, false, time + hold});
        if (key.shift) {
            events.push_back({shiftCode, false, time + hold + rhythm.between(0.02, 0.04)});
        }
        time += rhythm.between(0.11, 0.19) + (c == ' ' ? 0.06 : 0.0);
        if (key.shift) {
            // Shift is released at most 0.14 s after the key went down, while the next key may
            // follow after 0.11 s. The extra 0.04 s keeps that key clear of the held Shift.
            time += 0.04;
        }
    }
    // The ranges above already give ascending times; the sort upholds that order, which render
    // relies on, should they change. Being stable, it leaves events with equal times as they were
    // pushed.
    std::stable_sort(events.begin(), events.end(), [](const TypingEvent& a, const TypingEvent& b) {
        return a.seconds < b.seconds;
    });
    return events;
}

std::vector<TypingEvent> clickEvents() {
    // Three left clicks and a right one, each held 85 ms. Written out whole: growing the
    // vector click by click trips a false buffer-overflow warning in GCC 14.
    using enum MouseButtonEvent;
    // Keep the times ascending, since render does not sort.
    return {
        {0, true, 0.05, leftDown},  {0, false, 0.135, leftUp},  {0, true, 0.40, leftDown},
        {0, false, 0.485, leftUp},  {0, true, 0.62, leftDown},  {0, false, 0.705, leftUp},
        {0, true, 1.05, rightDown}, {0, false, 1.135, rightUp},
    };
}

}  // namespace clatterly
