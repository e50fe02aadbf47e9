/*
 * Injects input through XTest and reads one window's events back over the same X connection. Apart
 * from the destructor, the methods that talk to the server need connected() to be true.
 * openFocusedWindow() comes before the grab waits and takeKeyEvents(), because it selects the
 * events they look for. They all consume one queue, so a key event passed over by a grab wait is
 * not counted later.
 */
#include "support/XTestClient.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <chrono>

namespace clatterly::test {

namespace {
constexpr int kWaitMs = 5000;
}

XTestClient::XTestClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XTestClient::~XTestClient() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

void XTestClient::key(unsigned linuxCode, bool press) {
    // Kernel code 30 (KEY_A) is sent as X key code 38.
    XTestFakeKeyEvent(display_, linuxCode + 8, press ? True : False, CurrentTime);
    XSync(display_, False);
}

void XTestClient::tap(unsigned linuxCode) {
    key(linuxCode, true);
    key(linuxCode, false);
}

void XTestClient::button(unsigned button, bool press) {
    XTestFakeButtonEvent(display_, button, press ? True : False, CurrentTime);
    XSync(display_, False);
}

void XTestClient::openFocusedWindow() {
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 200, 100, 0,
                                  BlackPixel(display_, screen), WhitePixel(display_, screen));
    XSelectInput(display_, window_,
                 KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    waitForWindowEvent(MapNotify, -1);
    // X answers BadMatch when the focus goes to a window that is not viewable, hence the wait for
    // MapNotify first.
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    waitForWindowEvent(FocusIn, -1);
}

bool XTestClient::waitForGrabStart() {
    return waitForWindowEvent(FocusOut, NotifyGrab);
}

bool XTestClient::waitForGrabEnd() {
    return waitForWindowEvent(FocusIn, NotifyUngrab);
}

// A negative mode accepts any event of the type; otherwise focus events must also carry that mode.
bool XTestClient::waitForWindowEvent(int type, int mode) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        // XPending also flushes queued requests, and the queue is emptied before poll because
        // events Xlib has already read would not wake it.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != type) {
                continue;
            }
            if (mode >= 0 && (type == FocusIn || type == FocusOut) && event.xfocus.mode != mode) {
                continue;
            }
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        pollfd pfd{ConnectionNumber(display_), POLLIN, 0};
        poll(&pfd, 1, static_cast<int>(left));
    }
}

int XTestClient::takeKeyEvents() {
    // The round trip brings in events the server has already sent; False keeps them queued for
    // counting. A tap adds two.
    XSync(display_, False);
    int count = 0;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress || event.type == KeyRelease) {
            ++count;
        }
    }
    return count;
}

}  // namespace clatterly::test
