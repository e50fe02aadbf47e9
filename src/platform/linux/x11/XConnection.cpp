/*
 * Keeps a process-wide list of the displays opened here, so that one Xlib I/O error handler can
 * tell them from other connections. For a listed display the handler returns, and Xlib goes on to
 * the exit handler set in the constructor, which marks the object as lost; for others it defers to
 * the handler that was installed before. The list is shared by all connections and guarded by one
 * mutex.
 */
#include "platform/linux/x11/XConnection.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace clatterly {

namespace {

std::mutex registryMutex;
std::vector<Display*> ownDisplays;
XIOErrorHandler previousHandler = nullptr;

int handleIOError(Display* display) {
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(registryMutex);
        if (std::find(ownDisplays.begin(), ownDisplays.end(), display) != ownDisplays.end()) {
            // Returning lets Xlib call the connection's exit handler instead of exiting.
            return 0;
        }
        previous = previousHandler;
    }
    // Called with the lock released, because the earlier handler may never return.
    return previous ? previous(display) : 0;
}

void registerDisplay(Display* display) {
    std::lock_guard lock(registryMutex);
    static bool installed = false;
    if (!installed) {
        // Swapped in under the lock: if another thread's connection breaks at this moment,
        // handleIOError waits until previousHandler is set.
        previousHandler = XSetIOErrorHandler(handleIOError);
        installed = true;
    }
    ownDisplays.push_back(display);
}

void unregisterDisplay(Display* display) {
    std::lock_guard lock(registryMutex);
    std::erase(ownDisplays, display);
}

}  // namespace

std::unique_ptr<XConnection> XConnection::open(const std::string& name) {
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<XConnection>(new XConnection(display));
}

XConnection::XConnection(Display* display) : display_(display) {
    registerDisplay(display_);
    XSetIOErrorExitHandler(display_, &XConnection::handleLoss, this);
}

XConnection::~XConnection() {
    // Closing still talks to the server and can hit an I/O error, so the display stays registered
    // until this returns.
    XCloseDisplay(display_);
    unregisterDisplay(display_);
}

void XConnection::handleLoss(Display*, void* self) {
    static_cast<XConnection*>(self)->lost_ = true;
}

}  // namespace clatterly
