#include "base/MainThread.h"

#include <cstdio>
#include <cstdlib>

namespace clatterly {

#ifndef NDEBUG
void assertMainThread(const Dispatcher& dispatcher, std::source_location caller) {
    if (dispatcher.isMainThread()) {
        return;
    }
    std::fprintf(stderr, "%s:%u: %s must run on the main thread\n", caller.file_name(),
                 static_cast<unsigned>(caller.line()), caller.function_name());
    std::abort();
}
#endif

}  // namespace clatterly
