/*
 * Reads raw key and button events from an X server through XInput 2 and passes them, decoded and
 * timed, to a chain of taps. The first tap starts a Reader, whose thread selects the events the
 * taps need, holds the keyboard grab if one is wanted, and sleeps in poll between events. Changes
 * to the taps reach that thread through wake(), which counts a request and signals an eventfd;
 * createTap() then waits until the count has been applied. A Reader that lost its server is
 * finished and gets replaced when the next tap is created.
 */
#include "platform/linux/x11/X11InputSource.h"

#include "base/ThreadName.h"
#include "platform/linux/InputTapChain.h"
#include "platform/linux/LinuxInputDecoder.h"
#include "platform/linux/MonotonicClock.h"
#include "platform/linux/x11/ServerTimeMapping.h"
#include "platform/linux/x11/XcbConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <xcb/xinput.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace clatterly {

namespace {

// X key codes are the kernel's key codes shifted by 8.
constexpr int kKeycodeOffset = 8;
// How often a refused keyboard grab is tried again (another client holds one).
constexpr int kGrabRetryMs = 250;

// For messages only: an empty name means the display that $DISPLAY gives.
std::string describe(const std::string& name) {
    if (!name.empty()) {
        return name;
    }
    const char* env = std::getenv("DISPLAY");
    return env ? env : "(no DISPLAY)";
}

// Either connection is set and error is empty, or connection is null and error says why.
struct OpenedInput {
    std::unique_ptr<XcbConnection> connection;
    uint8_t xiOpcode = 0;
    std::string error;
};

// Opens a connection and checks that the server speaks XInput 2.
OpenedInput openInput(const std::string& name) {
    OpenedInput result;
    result.connection = XcbConnection::open(name);
    if (!result.connection) {
        result.error = "cannot open X display " + describe(name);
        return result;
    }
    xcb_connection_t* c = result.connection->get();
    // This reply is cached by the connection and belongs to it, so unlike the version reply below
    // it must not be freed.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
    if (extension == nullptr || !extension->present) {
        result.error = "the X server has no XInput extension";
        result.connection.reset();
        return result;
    }
    // handle() recognises XInput events by this number, which the server assigns.
    result.xiOpcode = extension->major_opcode;
    // 2.2 is asked for; raw events need 2.0.
    auto* version =
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    const bool ok = version != nullptr && version->major_version >= 2;
    free(version);
    if (!ok) {
        result.error = "the X server does not support XInput 2";
        result.connection.reset();
    }
    return result;
}

}  // namespace

// The connections and the thread that reads them; all X traffic happens on that thread.
// Raw events come on the main connection. The keyboard grab is held by a second connection:
// the server hands raw events to every client except the one holding the grab.
class X11InputSource::Reader {
  public:
    Reader(std::string displayName, OpenedInput opened, std::shared_ptr<InputTapChain> chain)
        : displayName_(std::move(displayName)),
          connection_(std::move(opened.connection)),
          xiOpcode_(opened.xiOpcode),
          chain_(std::move(chain)),
          wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        // Started in the constructor's body, when all the members that run() uses are initialized.
        thread_ = std::thread([this] { run(); });
    }

    ~Reader() {
        // Set before the wake, so that the thread finds it set once poll returns. The destructor
        // must not run on the reader thread, which cannot join itself.
        stopping_ = true;
        wake();
        thread_.join();
    }

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void wake() {
        {
            // Counted before the signal, so a reader woken by it sees the new number.
            std::lock_guard lock(configMutex_);
            ++requested_;
        }
        const uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd_.get(), &one, sizeof one);
    }

    // Waits until the server has applied the taps' needs as they are now, so that a new
    // tap sees the very next event. Not on the reader thread, which applies them itself.
    void waitUntilConfigured() {
        // configure() runs on this very thread, so waiting here could only end by the timeout.
        if (std::this_thread::get_id() == thread_.get_id()) {
            return;
        }
        std::unique_lock lock(configMutex_);
        // With requested_ at 3 and applied_ at 2 this waits for 3; requests made later do not
        // prolong it. The wait also ends when the reader finishes or after five seconds, and the
        // caller is not told which.
        const uint64_t target = requested_;
        configured_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return applied_ >= target || finished_; });
    }

    bool finished() const {
        std::lock_guard lock(configMutex_);
        return finished_;
    }

  private:
    void run() {
        setCurrentThreadName("x11-input");
        // Taps that are in the chain already are served without a wake.
        configure();
        while (!stopping_ && !connection_->lost()) {
            // The queue is emptied before poll because xcb may have read events into memory
            // already, for instance while configure() waited for a reply; poll looks at the socket
            // and would not report them.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->get())) {
                handle(event);
                free(event);
            }
            drainGrabConnection();
            if (connection_->lost()) {
                break;
            }
            // poll ignores an entry whose descriptor is -1, so the array keeps its size without a
            // grab connection.
            pollfd fds[3] = {{connection_->fd(), POLLIN, 0},
                             {wakeFd_.get(), POLLIN, 0},
                             {grabConnection_ ? grabConnection_->fd() : -1, POLLIN, 0}};
            // Only a grab that is wanted but not held needs the timeout; otherwise the thread
            // sleeps until something arrives.
            const bool retryGrab = grabWanted_ && !grabbed_;
            const int ready = poll(fds, 3, retryGrab ? kGrabRetryMs : -1);
            if (ready < 0 && errno != EINTR) {
                std::fprintf(stderr, "Clatterly: waiting for X input failed: %s\n",
                             std::strerror(errno));
                break;
            }
            // Reading resets the eventfd to zero, so several wakes in a row lead to one
            // configure().
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(wakeFd_.get(), &count, sizeof count);
            }
            if (!stopping_ && ((fds[1].revents & POLLIN) || (retryGrab && ready == 0))) {
                configure();
            }
        }
        const bool lost = connection_->lost();
        releaseGrab();
        // The taps are told only when the server was lost, not when the Reader is being stopped.
        if (lost) {
            std::fprintf(stderr, "Clatterly: lost the connection to the X server %s\n",
                         describe(displayName_).c_str());
            chain_->dispatchDisabled(monotonicMilliseconds());
        }
        {
            std::lock_guard lock(configMutex_);
            // Lets ensureReader() replace this Reader, and releases those waiting for a
            // configuration that will not come.
            finished_ = true;
        }
        configured_.notify_all();
    }

    // Brings the event selection and the keyboard grab in line with the taps.
    void configure() {
        // The number is read before the chain is asked. If a wake raises it from 4 to 5 after this
        // point, only 4 is reported as applied, and whoever waits for 5 waits for the next pass.
        uint64_t generation = 0;
        {
            std::lock_guard lock(configMutex_);
            generation = requested_;
        }
        const uint64_t mask = chain_->combinedMask();
        const bool keys = (mask & kKeyMask) != 0;
        const bool buttons = (mask & kButtonMask) != 0;
        // The first pass sends a selection even if no tap needs events; later ones only on a
        // change.
        if (keys != selectedKeys_ || buttons != selectedButtons_ || !selectedOnce_) {
            // The request expects the mask words directly behind the header; the 1 in the header
            // says that one 32-bit word follows. A word of 0 ends the selection.
            struct {
                xcb_input_event_mask_t head;
                uint32_t bits;
            } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, 0};
            if (keys) {
                selection.bits |=
                    XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
            }
            if (buttons) {
                selection.bits |= XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                                  XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
            }
            xcb_input_xi_select_events(connection_->get(), connection_->root(), 1, &selection.head);
            selectedKeys_ = keys;
            selectedButtons_ = buttons;
            selectedOnce_ = true;
        }
        // The selection must have reached the server before applied_ is raised, or a waiting tap
        // could miss the next event.
        connection_->sync();

        grabWanted_ = chain_->wantsKeyboardGrab();
        if (grabWanted_ && !grabbed_) {
            takeGrab();
        } else if (!grabWanted_ && grabbed_) {
            releaseGrab();
        }
        {
            std::lock_guard lock(configMutex_);
            // Raised even when the grab was refused, so a new tap is not held up by another
            // program's grab.
            applied_ = generation;
        }
        configured_.notify_all();
    }

    void takeGrab() {
        // A connection left from a refused attempt is used again; only a missing or lost one is
        // opened anew.
        if (!grabConnection_ || grabConnection_->lost()) {
            grabConnection_ = XcbConnection::open(displayName_);
            if (!grabConnection_) {
                return;
            }
        }
        xcb_connection_t* c = grabConnection_->get();
        auto* reply = xcb_grab_keyboard_reply(
            c,
            xcb_grab_keyboard(c, 0, grabConnection_->root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                              XCB_GRAB_MODE_ASYNC),
            nullptr);
        grabbed_ = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
        free(reply);
        if (!grabbed_ && !grabRefusalReported_) {
            std::fprintf(stderr, "Clatterly: another program holds the keyboard; trying again\n");
        }
        // A series of refusals is reported once; a success in between arms the message again.
        grabRefusalReported_ = !grabbed_;
    }

    void releaseGrab() {
        if (grabConnection_ && grabbed_ && !grabConnection_->lost()) {
            // The ungrab is synchronized before the connection is closed below.
            xcb_ungrab_keyboard(grabConnection_->get(), XCB_CURRENT_TIME);
            grabConnection_->sync();
        }
        grabbed_ = false;
        grabConnection_.reset();
    }

    // The grabbing connection receives the key events it takes away; they are dropped.
    void drainGrabConnection() {
        if (!grabConnection_) {
            return;
        }
        // Left unread, these events would keep the descriptor readable and make poll return at
        // once each time.
        while (xcb_generic_event_t* event = xcb_poll_for_event(grabConnection_->get())) {
            free(event);
        }
        // grabWanted_ stays set, so the loop goes over to its retry timeout and takes the grab
        // again on a new connection.
        if (grabConnection_->lost()) {
            grabConnection_.reset();
            grabbed_ = false;
        }
    }

    void handle(const xcb_generic_event_t* event) {
        // The top bit only marks events sent by another client, so it is masked out.
        if ((event->response_type & 0x7F) != XCB_GE_GENERIC) {
            return;
        }
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (generic->extension != xiOpcode_) {
            return;
        }
        // Raw key and button events share one layout.
        const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
        // Events with server times 1000 and 1010, read at 5003 and 5100, get 5003 and 5013: the
        // smaller offset of 4003 stands, and the late reading of the second does not show.
        const double now = serverTime_.toMonotonicMs(raw->time, monotonicMilliseconds());
        std::optional<InputEvent> decoded;
        switch (generic->event_type) {
            case XCB_INPUT_RAW_KEY_PRESS:
            case XCB_INPUT_RAW_KEY_RELEASE: {
                // X key code 38 becomes kernel code 30; codes below 8 turn negative and are
                // dropped.
                const int code = static_cast<int>(raw->detail) - kKeycodeOffset;
                if (code >= 0 && code <= 0xFFFF) {
                    // The release is tested first, so the repeat flag counts only for a press.
                    const KeyState state =
                        generic->event_type == XCB_INPUT_RAW_KEY_RELEASE      ? KeyState::Up
                        : (raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) ? KeyState::Repeat
                                                                              : KeyState::Down;
                    decoded = decoder_.decodeKey(static_cast<uint16_t>(code), state, now);
                }
                break;
            }
            case XCB_INPUT_RAW_BUTTON_PRESS:
            case XCB_INPUT_RAW_BUTTON_RELEASE: {
                const bool pressed = generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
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
        if (decoded) {
            chain_->dispatch(*decoded);
        }
    }

    const std::string displayName_;
    std::unique_ptr<XcbConnection> connection_;
    const uint8_t xiOpcode_;
    std::shared_ptr<InputTapChain> chain_;
    UniqueFd wakeFd_;
    LinuxInputDecoder decoder_;
    // Belongs to one Reader, so a new connection learns its clock offset afresh.
    ServerTimeMapping serverTime_;

    // Reader thread only.
    std::unique_ptr<XcbConnection> grabConnection_;
    bool selectedOnce_ = false;
    bool selectedKeys_ = false;
    bool selectedButtons_ = false;
    bool grabWanted_ = false;
    bool grabbed_ = false;
    bool grabRefusalReported_ = false;

    // Guards the two counters and finished_, which the reader shares with other threads.
    mutable std::mutex configMutex_;
    std::condition_variable configured_;
    // Counts the wakes; applied_ follows it and equals it when there is nothing left to configure.
    uint64_t requested_ = 0;
    uint64_t applied_ = 0;
    bool finished_ = false;

    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Opens nothing yet; the connection is made when the first tap is created.
X11InputSource::X11InputSource(std::string displayName)
    : displayName_(std::move(displayName)),
      chain_(InputTapChain::create([this] { wakeReader(); })) {}

X11InputSource::~X11InputSource() {
    chain_->detach();
    // Declared outside the locked block so that the Reader is destroyed, and its thread joined,
    // after the mutex is free. A handler still running there may need that mutex through
    // wakeReader().
    std::shared_ptr<Reader> reader;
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
    // Declared before the lock, so it is destroyed after the unlock and the old thread is joined
    // without the mutex held.
    std::shared_ptr<Reader> finished;
    std::lock_guard lock(readerMutex_);
    if (reader_ && reader_->finished()) {
        finished = std::move(reader_);
    }
    if (reader_) {
        return true;
    }
    // A failure leaves reader_ empty, so the next tap tries again.
    OpenedInput opened = openInput(displayName_);
    if (!opened.connection) {
        std::fprintf(stderr, "Clatterly: no keyboard and mouse input: %s\n", opened.error.c_str());
        return false;
    }
    reader_ = std::make_shared<Reader>(displayName_, std::move(opened), chain_);
    return true;
}

bool X11InputSource::isTrusted() {
    {
        std::lock_guard lock(readerMutex_);
        // A running reader already proves that input can be opened, which saves a test connection.
        if (reader_ && !reader_->finished()) {
            return true;
        }
    }
    return static_cast<bool>(openInput(displayName_).connection);
}

std::string X11InputSource::missingPermissionHelp() {
    const OpenedInput opened = openInput(displayName_);
    if (opened.connection) {
        return {};
    }
    return "Key sounds are off: " + opened.error +
           ". Start Clatterly with \"--input evdev\" to read the keyboard devices instead.";
}

std::unique_ptr<InputTap> X11InputSource::createTap(uint64_t eventMask, TapOptions options,
                                                    Handler handler) {
    if (!ensureReader()) {
        return nullptr;
    }
    auto tap = chain_->add(eventMask, options, std::move(handler));
    // The copy keeps the Reader alive during the wait, even if another thread replaces reader_
    // meanwhile.
    std::shared_ptr<Reader> reader;
    {
        std::lock_guard lock(readerMutex_);
        reader = reader_;
    }
    // Without the lock: the reader may need it to finish a handler before it configures.
    if (reader) {
        reader->waitUntilConfigured();
    }
    return tap;
}

}  // namespace clatterly
