#pragma once

#include <functional>

namespace clatterly {

// Tells when the machine is about to sleep and when it has woken up.
class SleepWakeSource {
  public:
    virtual ~SleepWakeSource() = default;

    // Installs the two handlers, which run on the main thread. Replaces earlier ones.
    virtual void setHandlers(std::function<void()> willSleep, std::function<void()> didWake) = 0;
};

}  // namespace clatterly
