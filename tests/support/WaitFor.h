#pragma once

#include <chrono>
#include <functional>

namespace clatterly::test {

// Polls `condition` until it holds or `timeoutSeconds` pass; returns whether it held. For
// waiting on other threads and processes, never for measuring time. On the Qt application's
// thread, Qt events keep being processed meanwhile.
bool waitFor(const std::function<bool()>& condition, double timeoutSeconds = 10);

}  // namespace clatterly::test
