#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace clatterly::test {

// Polls `condition` until it holds or `timeout` passes; returns its last value. For waiting
// on real servers and threads: the timeout is generous and is never what a test measures.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace clatterly::test
