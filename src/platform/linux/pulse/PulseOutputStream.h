#pragma once

#include "platform/OutputStream.h"
#include "platform/linux/pulse/PulseConnection.h"

#include <memory>
#include <string>
#include <vector>

namespace clatterly::pulse {

// An output stream on a PulseAudio playback stream: float samples at the format's rate,
// bound to a sink by name (the server's default sink until setDevice names one). A bound
// stream never moves to another sink; a change of device is a new stream.
//
// The ring of buffers works like this. Enqueued buffers are written to the server in order
// as it asks for data; a written buffer stays "in flight" until the server has asked for
// another buffer's worth, which means one buffer has played, and is then handed back
// through the callback for refilling. The server's buffer is sized for three buffers
// (target length 3 × the buffer size, request size one buffer, latency adjusted by the
// server), so three primed buffers are what is in flight, and the size of the buffers sets
// the latency.
//
// The server connection is made by the first start(), so a stream can be created and
// primed while the server is away. stop() corks and flushes the server stream, forgets
// what was queued (keeping the buffers) and asks for a large latency, so a stopped stream
// lets the sink rest: nothing of it wakes the server until the next start. start() asks
// for the small latency again, writes what is enqueued and uncorks. Destroyed while it
// plays, a stream leaves its server stream behind for a second, corked and with no
// callbacks, so the stream a rebuild makes next finds the sink in small blocks. When
// the server stream died (the server went away), stop() releases it and reports success,
// and the next start() connects a new one or fails with a status.
// Failures are PulseAudio errors (PulseError.h); inside, the PA_ERR_* codes travel as ints. A stop
// the server does not confirm (it failed or timed out) leaves the stream playing: an uncork follows
// the cork, in case the server carries the cork out late. On PipeWire, where a corked stream holds
// the graph to nothing, the stream left behind stays uncorked and starves for that second instead.
//
// A server stream that ends once it was ready (its sink was unloaded, the server died or
// killed it) is reported once through the failure callback, from the loop thread.
//
// The callback runs on the connection's loop thread with its lock held; it may call
// enqueue(), nothing else. The other methods may be called from any other thread and wait
// for the server's reply (a few seconds at most).
class PulseOutputStream final : public OutputStream {
  public:
    PulseOutputStream(std::shared_ptr<PulseConnection> connection, const StreamFormat& format,
                      Callback callback);
    ~PulseOutputStream() override;

    Result<OutputBuffer*> allocateBuffer(uint32_t capacityBytes) override;
    Status enqueue(OutputBuffer* buffer) override;
    Status start() override;
    Status stop() override;
    Status setDevice(const std::string& uid) override;
    void setFailureCallback(FailureCallback callback) override;

    // Checks a format before a stream is made for it: 0 when it can be played, else a
    // PA_ERR_* code.
    static int validate(const StreamFormat& format);

  private:
    struct Slot {
        OutputBuffer buffer;
        std::unique_ptr<float[]> memory;
    };

    enum class Latency { Playing, Stopped };
    pa_buffer_attr bufferAttributes(Latency latency) const;
    int startLocked();
    bool isAlive() const;
    uint32_t bufferBytes() const;
    int connectStream();
    void releaseStream();
    void resumeAfterFailedStop();
    void exchangeBuffers();
    bool owns(const OutputBuffer* buffer) const;
    bool isQueued(const OutputBuffer* buffer) const;

    size_t queuedBytes() const;
    void scheduleExchange();
    void cancelExchange();
    void handOverToNextStream();
    static void onWritable(pa_stream* stream, size_t bytes, void* self);
    static void onStateChange(pa_stream* stream, void* self);

    std::shared_ptr<PulseConnection> connection_;
    StreamFormat format_;
    Callback callback_;
    std::string device_;

    // Everything below is guarded by the connection's lock.
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<OutputBuffer*> pending_;   // enqueued, not yet written
    std::vector<OutputBuffer*> inFlight_;  // written, not yet played
    ContextRef context_;
    StreamHandle stream_;
    bool running_ = false;
    bool relaxed_ = false;  // stopped, with the large latency asked for
    // An exchange due on the loop thread right after a start.
    pa_time_event* exchangeEvent_ = nullptr;
    bool exchanging_ = false;
    bool established_ = false;  // the server stream was ready; its end is a failure
    FailureCallback onFailure_;
};

}  // namespace clatterly::pulse
