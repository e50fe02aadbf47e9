#pragma once

#include "platform/linux/pipewire/PipeWireHandles.h"

#include <cstdint>

struct pw_stream_events;
struct spa_hook;
struct spa_pod;
struct spa_pod_builder;

namespace clatterly::pipewire {

// A stream with the connection to the daemon that it alone uses. Released (with its loop
// locked) the stream goes first, then the connection.
class ConnectedStream {
  public:
    ConnectedStream() = default;
    ConnectedStream(CoreHandle core, StreamHandle stream)
        : core_(std::move(core)), stream_(std::move(stream)) {}
    ConnectedStream(ConnectedStream&&) noexcept = default;
    ConnectedStream& operator=(ConnectedStream&& other) noexcept {
        reset();
        core_ = std::move(other.core_);
        stream_ = std::move(other.stream_);
        return *this;
    }
    ~ConnectedStream() { reset(); }

    void reset() {
        stream_.reset();
        core_.reset();
    }
    pw_stream* get() const { return stream_.get(); }
    explicit operator bool() const { return stream_ != nullptr; }

  private:
    CoreHandle core_;
    StreamHandle stream_;
};

// One client of the PipeWire daemon: a thread for its events and a context whose data
// thread, where a stream flagged PW_STREAM_FLAG_RT_PROCESS runs its process callback, asks
// for real-time priority the way PipeWire's own audio clients do (through RTKit on a
// desktop, directly where the process may). At normal priority a busy desktop makes that
// thread miss cycles, and the sink plays a gap in the middle of a sound.
class PipeWireClient {
  public:
    explicit PipeWireClient(const char* threadName);
    ~PipeWireClient();
    PipeWireClient(const PipeWireClient&) = delete;
    PipeWireClient& operator=(const PipeWireClient&) = delete;

    // False when the thread could not start; nothing else works then.
    bool started() const { return loop_ != nullptr; }
    pw_thread_loop* loop() const { return loop_.get(); }

    // With the loop locked. A stream on a new connection to the daemon, its events
    // registered on `hook` (which must outlive it). Empty with errno set when the daemon
    // cannot be reached. Every stream it made must be released before the client.
    ConnectedStream createStream(const char* name, PropertiesHandle properties, spa_hook& hook,
                                 const pw_stream_events& events, void* data);

    // The format a stream offers: 32-bit float samples, interleaved.
    static const spa_pod* floatFormat(spa_pod_builder& builder, uint32_t rate, uint32_t channels);

  private:
    ThreadLoopHandle loop_;
    ContextHandle context_;
};

}  // namespace clatterly::pipewire
