#pragma once

#include <sys/types.h>

#include <string>

namespace clatterly::test {

// A private X server for one test: Xvfb on a display number it picks itself (-displayfd),
// reachable only through its local socket, with no authorization to set up. The constructor
// returns once the server answers; the destructor stops it by its process id.
class XvfbServer {
  public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N"; empty when the server could not be started (see error()).
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }
    bool running() const { return !display_.empty(); }
    pid_t pid() const { return pid_; }

    // Stops the server now, as if it had crashed; display() stays as it was, and stays
    // unanswered until the destructor: no other test's server takes the number meanwhile.
    void kill();

  private:
    void reserveDisplay();

    pid_t pid_ = -1;
    std::string reservation_;
    std::string display_;
    std::string error_;
};

}  // namespace clatterly::test
