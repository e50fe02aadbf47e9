#pragma once

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <memory>

namespace clatterly::pulse {

// Owning handles for the libpulse objects. Every handle except the main loop itself must be
// released with the main loop locked (or on its thread), like every other libpulse call.

struct MainloopDeleter {
    void operator()(pa_threaded_mainloop* loop) const {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};
using MainloopHandle = std::unique_ptr<pa_threaded_mainloop, MainloopDeleter>;

struct OperationDeleter {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
using OperationHandle = std::unique_ptr<pa_operation, OperationDeleter>;

struct ProplistDeleter {
    void operator()(pa_proplist* list) const { pa_proplist_free(list); }
};
using ProplistHandle = std::unique_ptr<pa_proplist, ProplistDeleter>;

// A counted reference to a context. Streams keep the context they were made on alive, also
// after the connection has replaced it with a new one.
class ContextRef {
  public:
    ContextRef() = default;
    // Takes over a reference the caller owns (as pa_context_new returns one).
    static ContextRef adopt(pa_context* context) {
        ContextRef ref;
        ref.context_ = context;
        return ref;
    }
    ContextRef(const ContextRef& other) : context_(other.context_) {
        if (context_ != nullptr) {
            pa_context_ref(context_);
        }
    }
    ContextRef(ContextRef&& other) noexcept : context_(other.context_) { other.context_ = nullptr; }
    ContextRef& operator=(ContextRef other) noexcept {
        std::swap(context_, other.context_);
        return *this;
    }
    ~ContextRef() { reset(); }

    void reset() {
        if (context_ != nullptr) {
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    pa_context* get() const { return context_; }
    explicit operator bool() const { return context_ != nullptr; }

  private:
    pa_context* context_ = nullptr;
};

// A stream whose callbacks are cleared and which is disconnected before its last
// reference goes, so no callback can reach an owner that is being destroyed.
struct StreamDeleter {
    void operator()(pa_stream* stream) const {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            pa_stream_disconnect(stream);
        }
        pa_stream_unref(stream);
    }
};
using StreamHandle = std::unique_ptr<pa_stream, StreamDeleter>;

// Holds the main loop's lock for a scope. Inside the loop's own thread (callbacks) the lock
// is already held, so the guard does nothing there.
class MainloopLock {
  public:
    explicit MainloopLock(pa_threaded_mainloop* loop)
        : loop_(pa_threaded_mainloop_in_thread(loop) ? nullptr : loop) {
        if (loop_ != nullptr) {
            pa_threaded_mainloop_lock(loop_);
        }
    }
    ~MainloopLock() {
        if (loop_ != nullptr) {
            pa_threaded_mainloop_unlock(loop_);
        }
    }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

}  // namespace clatterly::pulse
