#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <string>

namespace clatterly {

// One Xlib connection that survives the server going away. Xlib ends the process when a
// connection breaks; for connections made here the break is only recorded (lost()), and
// whoever reads the connection winds down. Other Xlib connections of the process keep
// the behaviour they had.
class XConnection {
  public:
    // An empty name means $DISPLAY. Null when the server cannot be reached.
    static std::unique_ptr<XConnection> open(const std::string& name);
    ~XConnection();

    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* display() const { return display_; }
    int fd() const { return ConnectionNumber(display_); }
    bool lost() const { return lost_; }

  private:
    explicit XConnection(Display* display);
    static void handleLoss(Display* display, void* self);

    Display* display_;
    std::atomic<bool> lost_{false};
};

}  // namespace clatterly
