#pragma once

namespace clatterly {

enum class MouseButtonEvent { leftDown, leftUp, rightDown, rightUp };

// "leftDown", "leftUp", "rightDown", "rightUp": the text form used in log lines.
inline const char* mouseButtonEventName(MouseButtonEvent event) {
    switch (event) {
        case MouseButtonEvent::leftDown:
            return "leftDown";
        case MouseButtonEvent::leftUp:
            return "leftUp";
        case MouseButtonEvent::rightDown:
            return "rightDown";
        case MouseButtonEvent::rightUp:
            return "rightUp";
    }
    return "unknown";
}

}  // namespace clatterly
