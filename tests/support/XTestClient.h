#pragma once

#include <string>

struct _XDisplay;

namespace clatterly::test {

// A plain X client for tests: presses keys and buttons through XTest, and owns one focused
// window whose key and focus events can be read back.
class XTestClient {
  public:
    explicit XTestClient(const std::string& display);
    ~XTestClient();
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;

    bool connected() const { return display_ != nullptr; }

    // Kernel key codes (linux/input-event-codes.h); X adds 8.
    void key(unsigned linuxCode, bool press);
    void tap(unsigned linuxCode);
    void button(unsigned button, bool press);

    // Creates, maps and focuses a window that listens for keys and focus changes.
    void openFocusedWindow();

    // Waits (at most a few seconds) for the window to lose the focus to a keyboard grab, or
    // to get it back when the grab ends. Events before it are dropped.
    bool waitForGrabStart();
    bool waitForGrabEnd();

    // Key presses and releases the window has received so far, after a round trip.
    int takeKeyEvents();

  private:
    bool waitForWindowEvent(int type, int mode);

    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
};

}  // namespace clatterly::test
