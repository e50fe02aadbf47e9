#pragma once

#include <memory>

struct pw_context;
struct pw_core;
struct pw_loop;
struct pw_properties;
struct pw_stream;
struct pw_thread_loop;

namespace clatterly::pipewire {

// Owning handles for the libpipewire objects. A context, a core or a stream that belongs to
// a thread loop must be released with that loop locked (or on its thread), like every other
// call on it; the thread loop itself is released unlocked.

struct ThreadLoopDeleter {
    void operator()(pw_thread_loop* loop) const;  // stops the thread, then frees the loop
};
using ThreadLoopHandle = std::unique_ptr<pw_thread_loop, ThreadLoopDeleter>;

struct LoopDeleter {
    void operator()(pw_loop* loop) const;
};
using LoopHandle = std::unique_ptr<pw_loop, LoopDeleter>;

struct ContextDeleter {
    void operator()(pw_context* context) const;
};
using ContextHandle = std::unique_ptr<pw_context, ContextDeleter>;

struct CoreDeleter {
    void operator()(pw_core* core) const;  // disconnects
};
using CoreHandle = std::unique_ptr<pw_core, CoreDeleter>;

// Destroying a stream takes it off the graph: no callback of it runs once that returns.
struct StreamDeleter {
    void operator()(pw_stream* stream) const;
};
using StreamHandle = std::unique_ptr<pw_stream, StreamDeleter>;

struct PropertiesDeleter {
    void operator()(pw_properties* properties) const;
};
using PropertiesHandle = std::unique_ptr<pw_properties, PropertiesDeleter>;

// Holds a thread loop's lock for a scope. Not for the loop's own thread, which holds it
// already while it runs callbacks.
class ThreadLoopLock {
  public:
    explicit ThreadLoopLock(pw_thread_loop* loop);
    ~ThreadLoopLock();
    ThreadLoopLock(const ThreadLoopLock&) = delete;
    ThreadLoopLock& operator=(const ThreadLoopLock&) = delete;

  private:
    pw_thread_loop* loop_;
};

}  // namespace clatterly::pipewire
