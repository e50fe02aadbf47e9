#include "support/WaitFor.h"

#include "support/QtApplication.h"

#include <thread>

namespace clatterly::test {

bool waitFor(const std::function<bool()>& condition, double timeoutSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // Qt objects of the test (fake D-Bus services, back ends under test) keep answering
    // while the test waits.
    processQtEvents();
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        processQtEvents();
    }
    return true;
}

}  // namespace clatterly::test
