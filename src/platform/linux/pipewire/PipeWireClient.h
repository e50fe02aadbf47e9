#pragma once

#include <cstdint>

struct pw_context;
struct pw_core;
struct pw_properties;
struct pw_stream;
struct pw_stream_events;
struct pw_thread_loop;
struct spa_hook;
struct spa_pod;
struct spa_pod_builder;

namespace clatterly::pipewire {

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
    pw_thread_loop* loop() const { return loop_; }

    // With the loop locked. A stream on a new connection to the daemon (one stream at a
    // time: the last one must be destroyed first), its events registered on `hook`. Null
    // with errno set when the daemon cannot be reached. Takes `properties`.
    pw_stream* createStream(const char* name, pw_properties* properties, spa_hook& hook,
                            const pw_stream_events& events, void* data);
    // With the loop locked: no cycle runs the stream's callbacks once this returns.
    void destroyStream(pw_stream* stream);

    // The format a stream offers: 32-bit float samples, interleaved.
    static const spa_pod* floatFormat(spa_pod_builder& builder, uint32_t rate, uint32_t channels);

  private:
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
};

}  // namespace clatterly::pipewire
