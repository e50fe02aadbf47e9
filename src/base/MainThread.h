#pragma once

#include "base/Dispatcher.h"

#include <source_location>

namespace clatterly {

// For the entry points that must run on the main thread (the one the dispatcher serves its
// main queue on). A call from any other thread races with everything else the main thread
// does and would show only as rare corruption much later, so debug builds stop the program
// there and name the caller; release builds leave the check out.
#ifdef NDEBUG
inline void assertMainThread(const Dispatcher&,
                             std::source_location = std::source_location::current()) {}
#else
void assertMainThread(const Dispatcher& dispatcher,
                      std::source_location caller = std::source_location::current());
#endif

}  // namespace clatterly
