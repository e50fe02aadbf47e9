#pragma once

#include "base/Dispatcher.h"
#include "base/LifetimeGuard.h"
#include "platform/AudioSystem.h"
#include "platform/OutputStream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace clatterly {

class OutputDeviceRouter;
class OutputQueue;
class SettingsManager;

// Owns the engine's output queue and decides its life: building it, the delayed retries
// when that fails, rebuilding it, stopping it after the idle timeout and starting it again.
//
// One state tells where the queue stands, and what moves it on:
//
//   Building     a build is under way      -> Running      it started (install)
//                                          -> Retrying     no device, or it failed to start
//                                          -> Stranded     no stream, or too few buffers
//   Running      rendering                 -> IdleStopped  idle timeout (handleIdleTimeout)
//                                          -> Retrying     the stream ended (handleQueueFailure)
//   IdleStopped  stopped, still ready      -> Running      a request restarts it (restart)
//   Retrying     a retry is pending after 1, 2, 4, 8, then every 15 s; it rebuilds
//   Stranded     nothing to start and nothing pending: the next rebuild trigger builds one
//
// rebuild() takes every state back to Building and raises the generation: work begun under
// an older generation (a build, an idle stop) then leaves the queue alone.
//
// Threads: builds run on the main thread (a rebuild from elsewhere waits for it there);
// rebuilds on the calling thread; retries and the rebuild after a failed restart on the main
// queue; the idle stop on the utility queue; restarts and keepRunning on the playback
// threads. One lock guards the queue, the generation, the retry count and the idle timer,
// and is held across a stop or restart of the shared stream so those take turns with a
// rebuild; the render callback never takes it, and it is never held while the voices' lock
// is taken. state() is read without it.
class OutputQueueController {
  public:
    static constexpr uint32_t numberOfBuffers = 3;

    enum class State { Building, Running, IdleStopped, Retrying, Stranded };

    // Whether a rebuild keeps the count of failed attempts that sets the retry delay.
    enum class RetryCount { Reset, Preserve };

    // What the queue plays, and what it asks of the voices around a rebuild or restart.
    class Voices {
      public:
        // Audio thread: fills the buffer and hands it back to the stream.
        virtual void render(OutputStream& stream, OutputBuffer& buffer) = 0;
        virtual bool hasVoices() const = 0;
        // The queue they were meant for is gone.
        virtual void dropVoices() = 0;
        // The stopped queue is about to start again with silent buffers.
        virtual void willRestart() = 0;

      protected:
        ~Voices() = default;
    };

    OutputQueueController(Dispatcher& dispatcher, SettingsManager& settings,
                          AudioSystem& audioSystem, OutputDeviceRouter& router, Voices& voices,
                          const StreamFormat& format, uint32_t framesPerBuffer);
    // Disposes of the queue; pending retries and timers do nothing afterwards.
    ~OutputQueueController();

    OutputQueueController(const OutputQueueController&) = delete;
    OutputQueueController& operator=(const OutputQueueController&) = delete;

    // Builds and starts the first queue.
    void start();
    // Tears the queue down (dropping every voice) and builds a new one with the given
    // buffer size. Calling thread.
    void rebuild(uint32_t framesPerBuffer, RetryCount retryCount);
    // A request is about to add a voice to the running queue: re-arms the idle stop.
    void keepRunning();
    // Starts a queue that the idle stop halted, with its buffers primed with silence.
    void restart();

    State state() const { return state_.load(); }
    // Running or stopped for idleness: a request may add a voice.
    bool isReady() const { return isReady(state()); }
    static bool isReady(State state) {
        return state == State::Running || state == State::IdleStopped;
    }
    // Read once per buffer by the render callback.
    uint32_t framesPerBuffer() const { return framesPerBuffer_.load(std::memory_order_relaxed); }
    const StreamFormat& format() const { return format_; }

    // For diagnostics and tests.
    struct Snapshot {
        State state = State::Building;
        bool hasQueue = false;
        size_t bufferCount = 0;
        uint64_t generation = 0;
        int64_t retryCount = 0;
        bool hasIdleTimer = false;
    };
    Snapshot snapshot() const;

    // Runs in the idle stop between its check of the queue and the stop itself.
    void setIdleStopProbeForTesting(std::function<void()> probe) {
        idleStopProbe_ = std::move(probe);
    }
    // Runs in a build once its queue has started, before that queue is put in place.
    void setBuildProbeForTesting(std::function<void()> probe) { buildProbe_ = std::move(probe); }

  private:
    enum class RetryReason { DeviceUnavailable, StartFailed };

    void build();
    void buildOnMain();
    // Puts a built queue in place unless a rebuild began after the build did; a Running
    // queue arms the idle stop and ends the retries. Returns false, keeping `queue`, if
    // the build is stale.
    bool install(uint64_t generation, State state, std::unique_ptr<OutputQueue>& queue);
    // Enters Retrying, unless the build was stale, and schedules the next attempt.
    void scheduleRetry(uint64_t generation, RetryReason reason);
    void postRetry(RetryReason reason, int64_t attempt);
    void retry(RetryReason reason, int64_t attempt);
    // The stream of the queue built in `generation` ended on its own.
    void handleQueueFailure(uint64_t generation, const Error& failure);
    void handleIdleTimeout();
    void requestRebuildAfterFailedRestart();

    // lock_ held for these.
    void setState(State state) { state_.store(state); }
    void armIdleTimer();
    void cancelIdleTimer();

    Dispatcher& dispatcher_;
    SettingsManager& settings_;
    AudioSystem& audioSystem_;
    OutputDeviceRouter& router_;
    Voices& voices_;
    const StreamFormat format_;

    mutable std::mutex lock_;
    std::unique_ptr<OutputQueue> queue_;
    uint64_t generation_ = 0;
    int64_t retryCount_ = 0;
    std::shared_ptr<Timer> idleTimer_;
    // Written under lock_, read without it.
    std::atomic<State> state_{State::Building};
    std::atomic<uint32_t> framesPerBuffer_;

    std::function<void()> idleStopProbe_;
    std::function<void()> buildProbe_;
    LifetimeGuard lifetime_;
};

}  // namespace clatterly
