#include "platform/linux/x11/X11InputSource.h"

#include "base/ThreadName.h"
#include "platform/linux/InputTapChain.h"
#include "platform/linux/LinuxInputDecoder.h"
#include "platform/linux/MonotonicClock.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace clatterly {

namespace {

// X key codes are the kernel's key codes shifted by 8.
constexpr int kKeycodeOffset = 8;
// How often a refused keyboard grab is tried again (another client holds one).
constexpr int kGrabRetryMs = 250;

constexpr uint64_t kKeyMask = inputEventMaskBit(InputEventType::keyDown) |
                              inputEventMaskBit(InputEventType::keyUp) |
                              inputEventMaskBit(InputEventType::flagsChanged) |
                              inputEventMaskBit(InputEventType::systemDefined);
constexpr uint64_t kButtonMask = inputEventMaskBit(InputEventType::leftMouseDown) |
                                 inputEventMaskBit(InputEventType::leftMouseUp) |
                                 inputEventMaskBit(InputEventType::rightMouseDown) |
                                 inputEventMaskBit(InputEventType::rightMouseUp) |
                                 inputEventMaskBit(InputEventType::otherMouseDown) |
                                 inputEventMaskBit(InputEventType::otherMouseUp);

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using UniqueDisplay = std::unique_ptr<Display, DisplayCloser>;

std::string describe(const std::string& name) {
    if (!name.empty()) {
        return name;
    }
    const char* env = std::getenv("DISPLAY");
    return env ? env : "(no DISPLAY)";
}

struct OpenedDisplay {
    UniqueDisplay display;
    int xiOpcode = 0;
    std::string error;
};

// Opens a connection and checks that the server speaks XInput 2.
OpenedDisplay openDisplay(const std::string& name) {
    OpenedDisplay result;
    result.display.reset(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
    if (!result.display) {
        result.error = "cannot open X display " + describe(name);
        return result;
    }
    int event = 0;
    int error = 0;
    if (!XQueryExtension(result.display.get(), "XInputExtension", &result.xiOpcode, &event,
                         &error)) {
        result.error = "the X server has no XInput extension";
        result.display.reset();
        return result;
    }
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(result.display.get(), &major, &minor) != Success || major < 2) {
        result.error = "the X server does not support XInput 2";
        result.display.reset();
    }
    return result;
}

}  // namespace

// The connection and the thread that reads it. Everything Xlib is done on that thread.
class X11InputSource::Reader {
  public:
    Reader(OpenedDisplay opened, std::shared_ptr<InputTapChain> chain)
        : display_(std::move(opened.display)),
          xiOpcode_(opened.xiOpcode),
          chain_(std::move(chain)),
          wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        XSetIOErrorExitHandler(display_.get(), &Reader::handleIOError, this);
        thread_ = std::thread([this] { run(); });
    }

    ~Reader() {
        stopping_ = true;
        wake();
        thread_.join();
    }

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void wake() {
        const uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd_.get(), &one, sizeof one);
    }

    bool finished() const { return finished_; }

  private:
    static void handleIOError(Display*, void* self) {
        // Xlib would end the process; instead the reader winds down and the taps hear of it.
        static_cast<Reader*>(self)->ioError_ = true;
    }

    void run() {
        setCurrentThreadName("x11-input");
        Display* display = display_.get();
        const int xFd = ConnectionNumber(display);
        configure();
        while (!stopping_ && !ioError_) {
            while (!ioError_ && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            if (ioError_) {
                break;
            }
            pollfd fds[2] = {{xFd, POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
            const int timeout = grabWanted_ && !grabbed_ ? kGrabRetryMs : -1;
            const int ready = poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR) {
                std::fprintf(stderr, "Clatterly: waiting for X input failed: %s\n",
                             std::strerror(errno));
                break;
            }
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(wakeFd_.get(), &count, sizeof count);
            }
            if (!stopping_) {
                configure();
            }
            if (fds[0].revents & (POLLHUP | POLLERR)) {
                // Let Xlib notice the broken connection and call the I/O error handler.
                XNoOp(display);
                XFlush(display);
            }
        }
        if (ioError_) {
            std::fprintf(stderr, "Clatterly: lost the connection to the X server\n");
            chain_->dispatchDisabled(monotonicMilliseconds());
            // The connection is unusable; Xlib still frees it when it is closed.
        } else if (grabbed_) {
            XUngrabKeyboard(display, CurrentTime);
            XFlush(display);
        }
        finished_ = true;
    }

    // Brings the event selection and the keyboard grab in line with the taps.
    void configure() {
        Display* display = display_.get();
        const Window root = DefaultRootWindow(display);
        const uint64_t mask = chain_->combinedMask();
        const bool keys = (mask & kKeyMask) != 0;
        const bool buttons = (mask & kButtonMask) != 0;
        if (keys != selectedKeys_ || buttons != selectedButtons_ || !selectedOnce_) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            if (keys) {
                XISetMask(bits, XI_RawKeyPress);
                XISetMask(bits, XI_RawKeyRelease);
            }
            if (buttons) {
                XISetMask(bits, XI_RawButtonPress);
                XISetMask(bits, XI_RawButtonRelease);
            }
            XIEventMask eventMask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
            XISelectEvents(display, root, &eventMask, 1);
            selectedKeys_ = keys;
            selectedButtons_ = buttons;
            selectedOnce_ = true;
        }

        grabWanted_ = chain_->wantsKeyboardGrab();
        if (grabWanted_ && !grabbed_) {
            const int status =
                XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
            grabbed_ = status == GrabSuccess;
            if (!grabbed_ && !grabRefusalReported_) {
                std::fprintf(stderr,
                             "Clatterly: the keyboard is grabbed by another client; trying "
                             "again\n");
                grabRefusalReported_ = true;
            }
            if (grabbed_) {
                grabRefusalReported_ = false;
            }
        } else if (!grabWanted_ && grabbed_) {
            XUngrabKeyboard(display, CurrentTime);
            grabbed_ = false;
        }
        XFlush(display);
    }

    void handle(XEvent& event) {
        XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != xiOpcode_ ||
            !XGetEventData(display_.get(), &cookie)) {
            return;  // core key events sent to us while we hold the grab, and the like
        }
        const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
        const double now = monotonicMilliseconds();
        std::optional<InputEvent> decoded;
        switch (cookie.evtype) {
            case XI_RawKeyPress:
            case XI_RawKeyRelease: {
                const int code = raw->detail - kKeycodeOffset;
                if (code >= 0 && code <= 0xFFFF) {
                    const KeyState state = cookie.evtype == XI_RawKeyRelease ? KeyState::Up
                                           : (raw->flags & XIKeyRepeat)      ? KeyState::Repeat
                                                                             : KeyState::Down;
                    decoded = decoder_.decodeKey(static_cast<uint16_t>(code), state, now);
                }
                break;
            }
            case XI_RawButtonPress:
            case XI_RawButtonRelease: {
                const bool pressed = cookie.evtype == XI_RawButtonPress;
                // Buttons 4 to 7 are the scroll wheels.
                if (raw->detail == 1) {
                    decoded = decoder_.decodeButton(MouseButton::Left, pressed, now);
                } else if (raw->detail == 3) {
                    decoded = decoder_.decodeButton(MouseButton::Right, pressed, now);
                } else if (raw->detail == 2 || raw->detail >= 8) {
                    decoded = decoder_.decodeButton(MouseButton::Other, pressed, now);
                }
                break;
            }
            default:
                break;
        }
        XFreeEventData(display_.get(), &cookie);
        if (decoded) {
            chain_->dispatch(*decoded);
        }
    }

    UniqueDisplay display_;
    int xiOpcode_;
    std::shared_ptr<InputTapChain> chain_;
    UniqueFd wakeFd_;
    LinuxInputDecoder decoder_;

    bool selectedOnce_ = false;
    bool selectedKeys_ = false;
    bool selectedButtons_ = false;
    bool grabWanted_ = false;
    bool grabbed_ = false;
    bool grabRefusalReported_ = false;

    std::atomic<bool> stopping_{false};
    std::atomic<bool> ioError_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

X11InputSource::X11InputSource(std::string displayName)
    : displayName_(std::move(displayName)),
      chain_(InputTapChain::create([this] { wakeReader(); })) {}

X11InputSource::~X11InputSource() {
    chain_->detach();
    std::unique_ptr<Reader> reader;
    {
        std::lock_guard lock(readerMutex_);
        reader = std::move(reader_);
    }
}

void X11InputSource::wakeReader() {
    std::lock_guard lock(readerMutex_);
    if (reader_) {
        reader_->wake();
    }
}

bool X11InputSource::ensureReader() {
    std::unique_ptr<Reader> finished;
    std::lock_guard lock(readerMutex_);
    if (reader_ && reader_->finished()) {
        finished = std::move(reader_);
    }
    if (reader_) {
        return true;
    }
    OpenedDisplay opened = openDisplay(displayName_);
    if (!opened.display) {
        std::fprintf(stderr, "Clatterly: no keyboard and mouse input: %s\n", opened.error.c_str());
        return false;
    }
    reader_ = std::make_unique<Reader>(std::move(opened), chain_);
    return true;
}

bool X11InputSource::isTrusted() {
    {
        std::lock_guard lock(readerMutex_);
        if (reader_ && !reader_->finished()) {
            return true;
        }
    }
    return static_cast<bool>(openDisplay(displayName_).display);
}

std::unique_ptr<InputTap> X11InputSource::createTap(uint64_t eventMask, TapOptions options,
                                                    Handler handler) {
    if (!ensureReader()) {
        return nullptr;
    }
    return chain_->add(eventMask, options, std::move(handler));
}

}  // namespace clatterly
