#pragma once

#include "engine/MouseButtonEvent.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace clatterly {

// One key event of a typed phrase, at a time in seconds from the start; or, when `button` is
// set, a mouse button event (keyCode and isKeyDown are then unused).
struct TypingEvent {
    int64_t keyCode = 0;
    bool isKeyDown = true;
    double seconds = 0;
    std::optional<MouseButtonEvent> button;
};

// The key events of typing `text` on a US layout at a natural rhythm: a new key every 110
// to 190 ms (longer after a space), each held 60 to 100 ms, Shift pressed around capitals
// and shifted punctuation. The variation follows `seed`, so a phrase renders the same way
// each time. Characters without a key are left out.
std::vector<TypingEvent> typingEvents(std::string_view text, uint32_t seed = 1);

// A few clicks at a natural pace: three left clicks, then a right click.
std::vector<TypingEvent> clickEvents();

}  // namespace clatterly
