#include "engine/OutputQueueController.h"

#include "base/Log.h"
#include "engine/OutputDeviceRouter.h"
#include "engine/OutputQueue.h"
#include "settings/SettingsManager.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace clatterly {

namespace {

// 1, 2, 4, 8, then every 15 seconds.
double retryDelay(int64_t failedAttempts) {
    return failedAttempts >= 4 ? 15.0 : static_cast<double>(int64_t{1} << failedAttempts);
}

}  // namespace

OutputQueueController::OutputQueueController(Dispatcher& dispatcher, SettingsManager& settings,
                                             AudioSystem& audioSystem, OutputDeviceRouter& router,
                                             Voices& voices, const StreamFormat& format,
                                             uint32_t framesPerBuffer)
    : dispatcher_(dispatcher),
      settings_(settings),
      audioSystem_(audioSystem),
      router_(router),
      voices_(voices),
      format_(format),
      framesPerBuffer_(framesPerBuffer) {}

OutputQueueController::~OutputQueueController() {
    {
        std::lock_guard lock(lock_);
        cancelIdleTimer();
    }
    // Waits for an idle stop running on the utility queue; later posted work does nothing.
    lifetime_.invalidate();
    std::unique_ptr<OutputQueue> queue;
    {
        std::lock_guard lock(lock_);
        queue = std::move(queue_);
    }
}

void OutputQueueController::start() {
    build();
}

// ---------------------------------------------------------------------------------------
// Building

void OutputQueueController::build() {
    dispatcher_.syncMain([this] { buildOnMain(); });
}

void OutputQueueController::buildOnMain() {
    assert(dispatcher_.isMainThread());
    uint64_t generation = 0;
    uint32_t frames = 0;
    {
        std::lock_guard lock(lock_);
        generation = generation_;
        frames = framesPerBuffer();
    }

    auto stream = audioSystem_.createOutputStream(
        format_, [&voices = voices_](OutputStream& stream, OutputBuffer& buffer) {
            voices.render(stream, buffer);
        });
    if (!stream) {
        audioLog.error("Audio queue creation failed with status: %d", stream.error().code);
        audioLog.reason(stream.error());
        std::unique_ptr<OutputQueue> none;
        install(generation, State::Stranded, none);
        return;
    }
    // A stream the server ends calls no render callback again; without this the engine
    // would stay "ready" and silent until some unrelated rebuild.
    stream.value()->setFailureCallback([this, &dispatcher = dispatcher_,
                                        handle = lifetime_.handle(),
                                        generation](const Error& failure) {
        dispatcher.asyncMain([this, handle, generation, failure] {
            LifetimeGuard::runIfAlive(handle, [&] { handleQueueFailure(generation, failure); });
        });
    });
    // Only a complete queue is shared, so no stop or restart ever sees one half built.
    auto queue = std::make_unique<OutputQueue>(std::move(stream).value());

    const uint32_t size = frames * format_.bytesPerFrame;
    for (uint32_t i = 0; i < numberOfBuffers; ++i) {
        auto allocated = queue->stream().allocateBuffer(size);
        if (!allocated) {
            audioLog.error("Buffer allocation failed with status: %d", allocated.error().code);
            audioLog.reason(allocated.error());
            continue;
        }
        OutputBuffer* buffer = *allocated;
        queue->appendBuffer(buffer);
        std::memset(buffer->data, 0, size);
        buffer->byteSize = size;
        queue->stream().enqueue(buffer);
    }
    if (queue->bufferCount() != numberOfBuffers) {
        audioLog.error("Incomplete buffer allocation: %ld/%ld",
                       static_cast<long>(queue->bufferCount()), static_cast<long>(numberOfBuffers));
        // Left unstarted until the next rebuild disposes of it.
        install(generation, State::Stranded, queue);
        return;
    }

    const auto device = router_.preferredOutputDeviceID();
    if (!device) {
        audioLog.error("Preferred audio device unavailable, cleaning up and scheduling retry");
        queue.reset();
        scheduleRetry(generation, RetryReason::DeviceUnavailable);
        return;
    }

    router_.route(queue->stream(), *device);
    if (const Status started = queue->stream().start(); !started) {
        audioLog.error("Audio queue start failed with status: %d, cleaning up and scheduling retry",
                       started.error().code);
        audioLog.reason(started.error());
        queue.reset();
        scheduleRetry(generation, RetryReason::StartFailed);
        return;
    }
    if (buildProbe_) {
        buildProbe_();
    }
    if (install(generation, State::Running, queue)) {
        audioLog.info("Audio system initialized successfully");
    }
    // Otherwise a rebuild began meanwhile and builds its own queue: this one goes.
}

bool OutputQueueController::install(uint64_t generation, State state,
                                    std::unique_ptr<OutputQueue>& queue) {
    std::lock_guard lock(lock_);
    if (generation_ != generation) {
        return false;
    }
    queue_ = std::move(queue);
    setState(state);
    if (state == State::Running) {
        retryCount_ = 0;
        armIdleTimer();
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Retries

void OutputQueueController::scheduleRetry(uint64_t generation, RetryReason reason) {
    int64_t attempt = 0;
    {
        std::lock_guard lock(lock_);
        if (generation_ != generation) {
            return;  // the rebuild that began meanwhile decides what comes next
        }
        setState(State::Retrying);
        attempt = retryCount_++;
    }
    postRetry(reason, attempt);
}

void OutputQueueController::postRetry(RetryReason reason, int64_t attempt) {
    const double delay = retryDelay(attempt);
    const long number = static_cast<long>(attempt + 1);
    if (reason == RetryReason::DeviceUnavailable) {
        audioLog.info("Scheduling device availability retry #%ld after %fs", number, delay);
    } else {
        audioLog.info("Scheduling retry #%ld after %fs", number, delay);
    }
    // A pending retry is not cancelled by a rebuild from elsewhere: it finds the queue
    // ready and leaves it alone.
    dispatcher_.asyncMainAfter(delay, [this, reason, attempt, handle = lifetime_.handle()] {
        LifetimeGuard::runIfAlive(handle, [&] { retry(reason, attempt); });
    });
}

void OutputQueueController::retry(RetryReason reason, int64_t attempt) {
    const long number = static_cast<long>(attempt + 1);
    // Some other rebuild (the device coming back, the server answering again) may have
    // brought the queue up since this retry was armed; rebuilding now would only cut off a
    // working stream.
    if (isReady()) {
        audioLog.info("Audio queue is ready again, retry #%ld not needed", number);
        return;
    }
    if (reason == RetryReason::DeviceUnavailable) {
        audioLog.info("Retrying audio queue initialization for device availability (attempt #%ld)",
                      number);
    } else {
        audioLog.info("Retrying audio queue initialization (attempt #%ld)", number);
    }
    rebuild(framesPerBuffer(), RetryCount::Preserve);
}

void OutputQueueController::handleQueueFailure(uint64_t generation, const Error& failure) {
    std::unique_ptr<OutputQueue> queue;
    int64_t attempt = 0;
    {
        std::lock_guard lock(lock_);
        if (generation_ != generation || !queue_) {
            return;  // a rebuild has replaced that queue already
        }
        // Like a rebuild's teardown: work begun on this queue leaves it alone.
        ++generation_;
        queue = std::move(queue_);
        cancelIdleTimer();
        setState(State::Retrying);
        attempt = retryCount_++;
    }
    audioLog.error("Audio queue ended with status: %d, cleaning up and scheduling retry",
                   failure.code);
    audioLog.reason(failure);
    queue.reset();
    voices_.dropVoices();
    postRetry(RetryReason::StartFailed, attempt);
}

// ---------------------------------------------------------------------------------------
// Rebuilding

void OutputQueueController::rebuild(uint32_t framesPerBuffer, RetryCount retryCount) {
    if (const auto rate = router_.detectHardwareSampleRate(); rate && *rate != format_.sampleRate) {
        // The libraries hold their sounds at the engine's rate; a stream at the device's
        // rate would play them too fast or too slow. The server converts instead.
        char text[64];
        std::snprintf(text, sizeof text, "%.1f Hz", format_.sampleRate);
        audioLog.info("Output stream stays at %s, the sound server converts it", text);
    }

    std::unique_ptr<OutputQueue> old;
    {
        std::lock_guard lock(lock_);
        ++generation_;
        old = std::move(queue_);
        cancelIdleTimer();
        setState(State::Building);
        framesPerBuffer_.store(framesPerBuffer, std::memory_order_relaxed);
        if (retryCount == RetryCount::Reset) {
            retryCount_ = 0;
        }
    }
    // Disposing of a stream stops it at once; a stop() first would tell the back end that
    // the output rests (a PulseAudio stream then lets the sink work in long blocks) just
    // when a new stream is about to take its place. No other thread can reach it now.
    old.reset();
    voices_.dropVoices();
    router_.configureHardwareBufferSize(framesPerBuffer, format_.sampleRate);
    build();
    audioLog.info("Audio queue reinitialized with buffer size: %u frames", framesPerBuffer);
}

// ---------------------------------------------------------------------------------------
// Idle stop and restart

void OutputQueueController::armIdleTimer() {
    cancelIdleTimer();
    const double timeout = settings_.idleTimeoutSeconds();
    // 0 or less means never stop; so does an infinite value, which no timer can hold.
    if (!(timeout > 0) || !std::isfinite(timeout)) {
        return;
    }
    idleTimer_ =
        dispatcher_.makeTimer(Queue::Utility, timeout, 0, [this, handle = lifetime_.handle()] {
            LifetimeGuard::runIfAlive(handle, [this] { handleIdleTimeout(); });
        });
}

void OutputQueueController::cancelIdleTimer() {
    if (idleTimer_) {
        idleTimer_->cancel();
        idleTimer_.reset();
    }
}

void OutputQueueController::keepRunning() {
    std::lock_guard lock(lock_);
    // A queue in any other state arms the timer when it starts.
    if (state() == State::Running) {
        armIdleTimer();
    }
}

void OutputQueueController::handleIdleTimeout() {
    // Not re-armed: a queue left running this way runs until a request re-arms the timer.
    if (voices_.hasVoices()) {
        return;
    }
    uint64_t generation = 0;
    {
        std::lock_guard lock(lock_);
        if (state() != State::Running) {
            return;
        }
        generation = generation_;
    }
    if (idleStopProbe_) {
        idleStopProbe_();
    }

    Status status;
    {
        std::lock_guard lock(lock_);
        if (generation_ != generation) {
            audioLog.debug("Queue was reinitialized, aborting stop");
            return;
        }
        if (state() != State::Running) {
            return;
        }
        status = queue_->stream().stop();
        if (status) {
            setState(State::IdleStopped);
            // Also the timer a request armed while the stop was under way: a stopped queue
            // has none, and the restart arms the one that later requests push back.
            cancelIdleTimer();
        }
    }
    if (!status) {
        audioLog.error("Failed to stop audio queue: %d", status.error().code);
        audioLog.reason(status.error());
        return;
    }
    audioLog.info("Audio queue stopped after %fs idle", settings_.idleTimeoutSeconds());

    // A request that came while the stop was under way found the queue still running and
    // added its voice to a queue that then stopped. Each request checks the state again
    // after adding its voice, and the stop checks for voices after marking the queue
    // stopped: whichever comes last sees the other and starts the queue again, so the
    // voice sounds now and not with the next key.
    if (voices_.hasVoices()) {
        restart();
    }
}

void OutputQueueController::restart() {
    // Only a queue that started once and was stopped for idleness is restarted; a queue
    // that never started (too few buffers) waits for the next rebuild.
    if (state() != State::IdleStopped) {
        return;
    }
    voices_.willRestart();

    Status status;
    {
        std::lock_guard lock(lock_);
        if (state() != State::IdleStopped) {
            return;  // another request restarted it, or a rebuild took it, a moment ago
        }
        audioLog.debug("Re-priming %ld buffers before restart",
                       static_cast<long>(queue_->bufferCount()));
        status = queue_->primeAndStart(framesPerBuffer() * format_.bytesPerFrame);
        if (status) {
            setState(State::Running);
            armIdleTimer();
        }
    }
    if (!status) {
        audioLog.error("Failed to restart audio queue: %d, queue is in bad state - reinitializing",
                       status.error().code);
        audioLog.reason(status.error());
        requestRebuildAfterFailedRestart();
        return;
    }
    audioLog.info("Audio queue restarted");
}

void OutputQueueController::requestRebuildAfterFailedRestart() {
    dispatcher_.asyncMain([this, handle = lifetime_.handle()] {
        LifetimeGuard::runIfAlive(handle,
                                  [this] { rebuild(framesPerBuffer(), RetryCount::Reset); });
    });
}

// ---------------------------------------------------------------------------------------
// State

OutputQueueController::Snapshot OutputQueueController::snapshot() const {
    std::lock_guard lock(lock_);
    Snapshot snapshot;
    snapshot.state = state();
    snapshot.hasQueue = queue_ != nullptr;
    snapshot.bufferCount = queue_ ? queue_->bufferCount() : 0;
    snapshot.generation = generation_;
    snapshot.retryCount = retryCount_;
    snapshot.hasIdleTimer = idleTimer_ != nullptr;
    return snapshot;
}

}  // namespace clatterly
