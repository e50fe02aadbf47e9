#pragma once

#include "platform/OutputStream.h"
#include "platform/linux/pipewire/PipeWireClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clatterly::pipewire {

struct StreamListener;

// An output stream on a native PipeWire stream (pw_stream): float samples at the format's
// rate, linked to a sink by its node name (wherever the session manager puts it until
// setDevice names one). A bound stream never moves to another sink: when the sink goes, the
// stream ends.
//
// The graph calls the stream once per cycle for one quantum. The buffers are rendered on
// demand: each cycle takes the next buffer of the ring, hands it back through the callback
// for filling and plays what the callback enqueues from inside it, so the sound mixed into a
// buffer plays in the very next cycle. Buffers enqueued from elsewhere (priming) are spare
// slots: what they hold is not played, so priming puts no latency ahead of the first sound.
// A cycle longer or shorter than a buffer is served from as many buffers as it needs; what
// is left of the last one plays at the start of the next cycle.
//
// The stream asks the graph for a cycle of one buffer (node.latency), connects at the first
// start() and pauses on stop() (the node goes inactive, so it neither keeps the graph
// running nor holds its cycle short). A stream that ends once it was linked (its sink was
// removed, the node failed, the PipeWire daemon went away) is reported once through the
// failure callback, from the stream's loop thread; start() then connects a new one.
//
// The graph's real-time data thread takes no lock on its way through the stream: the ring
// of buffers belongs to it from start() to stop(), and to the other threads otherwise. A
// method that changes the ring while the stream plays (stop, a restart, a buffer allocated
// or enqueued from outside the callback) first takes it back, waiting for a cycle in
// progress; the data thread never waits for them, a cycle that finds the ring taken plays
// silence. The callback itself runs on the data thread (that is what renders on demand), so
// it must not wait for other threads either.
//
// Failures are PipeWire errors (PipeWireError.h); inside, they travel as errno values. The
// callback runs on the graph's real-time thread; it may call enqueue(), nothing else. The other
// methods may be called from any other thread and wait for the daemon (a few seconds at most).
class PipeWireOutputStream final : public OutputStream {
  public:
    // Tells whether a sink with this node name exists, for setDevice; empty: not checked.
    using DeviceCheck = std::function<bool(const std::string& uid)>;

    PipeWireOutputStream(std::string applicationName, const StreamFormat& format, Callback callback,
                         DeviceCheck deviceExists = {});
    ~PipeWireOutputStream() override;
    PipeWireOutputStream(const PipeWireOutputStream&) = delete;
    PipeWireOutputStream& operator=(const PipeWireOutputStream&) = delete;

    Result<OutputBuffer*> allocateBuffer(uint32_t capacityBytes) override;
    Status enqueue(OutputBuffer* buffer) override;
    Status start() override;
    Status stop() override;
    Status setDevice(const std::string& uid) override;
    void setFailureCallback(FailureCallback callback) override;

    // Checks a format before a stream is made for it: 0 when it can be played, else an errno
    // value.
    static int validate(const StreamFormat& format);

  private:
    struct Slot {
        OutputBuffer buffer;
        std::unique_ptr<float[]> memory;
    };

    // The port's operations, with errno values.
    int allocate(uint32_t capacityBytes, OutputBuffer** buffer);
    int enqueueBuffer(OutputBuffer* buffer);
    int startStream();
    int stopStream();
    int moveToDevice(const std::string& uid);

    // With controlLock_ and the loop's lock held.
    int connectStream();
    void releaseStream();
    bool isAlive() const;
    uint32_t bufferFrames() const;
    void reportEnd(int status);
    void announceLatency();

    // With controlLock_ held: takes the ring from the data thread, waiting for a cycle in
    // progress, and gives it back.
    void closeRing();
    void openRing();

    // With the ring owned by the caller.
    int enqueueToRing(OutputBuffer* buffer);

    // On the data thread.
    void onProcess();
    void render(float* out, uint32_t frames);

    void onStateChanged(int state, const char* error);

    std::string applicationName_;
    StreamFormat format_;
    Callback callback_;
    DeviceCheck deviceExists_;

    std::unique_ptr<PipeWireClient> client_;
    pw_thread_loop* loop_ = nullptr;  // the client's; null when it could not start

    // Held by every call from outside the callback, never by the data thread.
    std::mutex controlLock_;
    bool started_ = false;  // between start() and stop()

    // Guarded by the loop's lock.
    ConnectedStream stream_;
    std::unique_ptr<StreamListener> listener_;
    std::string device_;
    std::string linkedDevice_;  // the target the current stream was connected with
    int state_ = 0;             // pw_stream_state of the current stream
    std::string error_;
    bool established_ = false;  // the stream was linked; its end is a failure
    bool ended_ = false;        // it ended without being asked to
    uint32_t latencyScale_ = 1;
    FailureCallback onFailure_;

    // The stream the data thread dequeues from: set before it connects, cleared before it
    // is destroyed.
    std::atomic<pw_stream*> processed_{nullptr};

    // The hand-over of the ring. The data thread sets ringInUse_ and then reads ringOpen_;
    // closeRing() clears ringOpen_ and then waits for ringInUse_ to clear: one of the two
    // always sees the other (both sequentially consistent).
    std::atomic<bool> ringOpen_{false};
    std::atomic<bool> ringInUse_{false};
    // The data thread while it runs the callback: an enqueue() from there is the callback's.
    std::atomic<std::thread::id> renderingThread_{};

    // The ring. The buffers are added only while the ring is closed; nothing on the data
    // thread allocates.
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<OutputBuffer*> queued_;  // enqueued, oldest first: the next to hand back
    OutputBuffer* rendered_ = nullptr;   // what the callback in progress enqueued
    std::vector<float> carry_;           // the unplayed end of the last rendered buffer
    size_t carryOffset_ = 0;             // in samples
    size_t carrySamples_ = 0;
};

}  // namespace clatterly::pipewire
