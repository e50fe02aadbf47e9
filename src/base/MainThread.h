#pragma once

#include "base/Dispatcher.h"

namespace clatterly {

// For the entry points that must run on the main thread (the one the dispatcher serves its
// main queue on). A call from any other thread races with everything else the main thread
// does and would show only as rare corruption much later, so debug builds stop the program
// there and name the caller; release builds leave the check out.
// (The caller comes from the compiler's builtins: clang 14 with GCC 12's library has no
// std::source_location.)
#ifdef NDEBUG
inline void assertMainThread(const Dispatcher&, const char* = nullptr, int = 0,
                             const char* = nullptr) {}
#else
void assertMainThread(const Dispatcher& dispatcher, const char* file = __builtin_FILE(),
                      int line = __builtin_LINE(), const char* function = __builtin_FUNCTION());
#endif

}  // namespace clatterly
