#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace clatterly {

// One XCB connection to an X server and the root window of its default screen. Unlike
// Xlib, XCB reports a server that goes away as an error state and never ends the process.
class XcbConnection {
  public:
    // An empty name means $DISPLAY. Null when the server cannot be reached.
    static std::unique_ptr<XcbConnection> open(const std::string& name) {
        int screenNumber = 0;
        xcb_connection_t* connection =
            xcb_connect(name.empty() ? nullptr : name.c_str(), &screenNumber);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return nullptr;
        }
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        if (screens.rem == 0) {
            xcb_disconnect(connection);
            return nullptr;
        }
        return std::unique_ptr<XcbConnection>(new XcbConnection(connection, screens.data->root));
    }

    ~XcbConnection() { xcb_disconnect(connection_); }

    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    int fd() const { return xcb_get_file_descriptor(connection_); }
    bool lost() const { return xcb_connection_has_error(connection_) != 0; }

    // A round trip: when it returns, the server has handled every earlier request.
    void sync() const {
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

  private:
    XcbConnection(xcb_connection_t* connection, xcb_window_t root)
        : connection_(connection), root_(root) {}

    xcb_connection_t* connection_;
    xcb_window_t root_;
};

}  // namespace clatterly
