#pragma once

#include <time.h>

namespace clatterly {

// Milliseconds of CLOCK_MONOTONIC, the clock of InputEvent::timestampMs.
inline double monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace clatterly
