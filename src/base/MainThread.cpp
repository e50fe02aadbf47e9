/*
 * Debug builds compile a check that prints the caller's place to stderr and aborts when it runs
 * off the main thread.
 */
#include "base/MainThread.h"

#include <cstdio>
#include <cstdlib>

namespace clatterly {

#ifndef NDEBUG
void assertMainThread(const Dispatcher& dispatcher, const char* file, int line,
                      const char* function) {
    if (dispatcher.isMainThread()) {
        return;
    }
    std::fprintf(stderr, "%s:%d: %s must run on the main thread\n", file, line, function);
    std::abort();
}
#endif

}  // namespace clatterly
