#pragma once

#include "ui/AppLanguage.h"

#include <string_view>

namespace clatterly {

// The texts that tell the user what this desktop session keeps from Clatterly (no tray, no
// access to the input devices) and what to do about it, one name per text, nine languages
// each. Kept apart from the interface's main table, whose set of texts is fixed.
#define CLATTERLY_SESSION_TEXTS(X)   \
    X(noTrayHostTitle)               \
    X(noTrayHostDescription)         \
    X(noTrayHostGnomeDescription)    \
    X(inputAccessMissingDescription) \
    X(quitAppTitle)                  \
    X(quitAppDescription)            \
    X(oneStepGrantExplanation)       \
    X(grantNowTitle)                 \
    X(grantWaitingText)              \
    X(grantDoneText)                 \
    X(grantRefusedText)              \
    X(grantFailedText)               \
    X(grantExitStatusText)

enum class SessionText {
#define CLATTERLY_SESSION_TEXT_KEY(name) name,
    CLATTERLY_SESSION_TEXTS(CLATTERLY_SESSION_TEXT_KEY)
#undef CLATTERLY_SESSION_TEXT_KEY
        count
};

std::string_view sessionText(SessionText key, AppLanguage language);

}  // namespace clatterly
