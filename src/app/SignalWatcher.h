#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace clatterly {

// Turns SIGINT, SIGTERM and SIGHUP into a call on the Qt event loop, so the program can shut down
// in order instead of dying inside whatever it was doing.
class SignalWatcher {
  public:
    explicit SignalWatcher(std::function<void(int signal)> handler);
    ~SignalWatcher();

  private:
    std::function<void(int)> handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace clatterly
