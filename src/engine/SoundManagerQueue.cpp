// The output queue's lifecycle: build, delayed retries, rebuild, idle stop and restart.

#include "base/Log.h"
#include "engine/OutputQueue.h"
#include "engine/SoundManager.h"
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

void SoundManager::fillAudioFormat() {
    std::lock_guard lock(queueStateLock_);
    audioFormat_.sampleRate = sampleRate();
    audioFormat_.channels = channelCount;
    audioFormat_.bitsPerChannel = bitsPerChannel;
    audioFormat_.bytesPerFrame = bytesPerFrame;
}

void SoundManager::initializeAudioQueue() {
    dispatcher_.syncMain([this] { initializeAudioQueueOnMain(); });
}

void SoundManager::initializeAudioQueueOnMain() {
    assert(dispatcher_.isMainThread());
    StreamFormat format;
    uint32_t frames = 0;
    uint64_t generation = 0;
    {
        std::lock_guard lock(queueStateLock_);
        format = audioFormat_;
        frames = framesPerBuffer_;
        generation = audioQueueGeneration_;
    }

    auto stream = audioSystem_.createOutputStream(
        format, [this](OutputStream& queue, OutputBuffer& buffer) { renderBuffer(queue, buffer); });
    if (!stream) {
        audioLog.error("Audio queue creation failed with status: %d", stream.error().code);
        audioLog.reason(stream.error());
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
    // The queue is shared only once it is complete, so no stop or restart on another thread
    // ever sees one half built.
    auto queue = std::make_shared<OutputQueue>(std::move(stream).value());

    const uint32_t size = frames * bytesPerFrame;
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
        std::lock_guard lock(queueStateLock_);
        audioQueue_ = std::move(queue);
        return;
    }

    const auto device = preferredOutputDeviceID();
    if (!device) {
        audioLog.error("Preferred audio device unavailable, cleaning up and scheduling retry");
        queue->dispose();
        scheduleRetry(/*deviceUnavailable=*/true);
        return;
    }

    routeAudioQueue(queue->stream(), *device);
    const Status started = queue->start();
    if (started) {
        {
            std::lock_guard lock(queueStateLock_);
            audioQueue_ = std::move(queue);
            isQueueRunning_ = true;
            isReady_ = true;
            initRetryCount_ = 0;
        }
        {
            std::lock_guard lock(timerLock_);
            startIdleTimerLocked();
        }
        audioLog.info("Audio system initialized successfully");
        return;
    }

    audioLog.error("Audio queue start failed with status: %d, cleaning up and scheduling retry",
                   started.error().code);
    audioLog.reason(started.error());
    queue->dispose();
    scheduleRetry(/*deviceUnavailable=*/false);
}

void SoundManager::scheduleRetry(bool deviceUnavailable) {
    int64_t attempt = 0;
    {
        std::lock_guard lock(queueStateLock_);
        audioQueue_.reset();
        isReady_ = false;
        isQueueRunning_ = false;
        attempt = initRetryCount_++;
    }
    const double delay = retryDelay(attempt);
    if (deviceUnavailable) {
        audioLog.info("Scheduling device availability retry #%ld after %fs",
                      static_cast<long>(attempt + 1), delay);
    } else {
        audioLog.info("Scheduling retry #%ld after %fs", static_cast<long>(attempt + 1), delay);
    }
    // A pending retry is not cancelled by a rebuild from elsewhere.
    dispatcher_.asyncMainAfter(delay,
                               [this, deviceUnavailable, attempt, handle = lifetime_.handle()] {
                                   LifetimeGuard::runIfAlive(handle, [&] {
                                       if (deviceUnavailable) {
                                           retryAfterDeviceUnavailable(attempt);
                                       } else {
                                           retryAfterStartFailure(attempt);
                                       }
                                   });
                               });
}

bool SoundManager::skipRetryForHealthyQueue(int64_t attempt) {
    // Some other rebuild (the device coming back, the server answering again) has already
    // brought the queue up since this retry was armed; rebuilding now would only cut off a
    // working stream.
    if (!readIsReady()) {
        return false;
    }
    audioLog.info("Audio queue is ready again, retry #%ld not needed",
                  static_cast<long>(attempt + 1));
    return true;
}

void SoundManager::retryAfterDeviceUnavailable(int64_t attempt) {
    if (skipRetryForHealthyQueue(attempt)) {
        return;
    }
    audioLog.info("Retrying audio queue initialization for device availability (attempt #%ld)",
                  static_cast<long>(attempt + 1));
    reinitializeAudioQueue(currentBufferSize(), RetryCount::Preserve);
}

void SoundManager::retryAfterStartFailure(int64_t attempt) {
    if (skipRetryForHealthyQueue(attempt)) {
        return;
    }
    audioLog.info("Retrying audio queue initialization (attempt #%ld)",
                  static_cast<long>(attempt + 1));
    reinitializeAudioQueue(currentBufferSize(), RetryCount::Preserve);
}

void SoundManager::handleQueueFailure(uint64_t generation, const Error& failure) {
    std::shared_ptr<OutputQueue> queue;
    {
        std::lock_guard lock(queueStateLock_);
        if (audioQueueGeneration_ != generation || !audioQueue_) {
            return;  // a rebuild has replaced that queue already
        }
        // Like a rebuild's teardown: a stop or restart in progress gives up.
        ++audioQueueGeneration_;
        queue = std::move(audioQueue_);
        isReady_ = false;
        isQueueRunning_ = false;
    }
    audioLog.error("Audio queue ended with status: %d, cleaning up and scheduling retry",
                   failure.code);
    audioLog.reason(failure);
    cancelIdleTimer();
    queue->stopAndDispose();
    {
        std::lock_guard lock(activeSoundsLock_);
        activeSounds_.clear();
    }
    scheduleRetry(/*deviceUnavailable=*/false);
}

void SoundManager::reinitializeAudioQueue(uint32_t bufferSize, RetryCount retryCount) {
    if (const auto rate = detectHardwareSampleRate(); rate && *rate != sampleRate()) {
        // The libraries hold their sounds at the engine's rate; a stream at the device's
        // rate would play them too fast or too slow. The server converts instead.
        char text[64];
        std::snprintf(text, sizeof text, "%.1f Hz", sampleRate());
        audioLog.info("Output stream stays at %s, the sound server converts it", text);
    }
    cancelIdleTimer();

    std::shared_ptr<OutputQueue> old;
    {
        std::lock_guard lock(queueStateLock_);
        ++audioQueueGeneration_;
        old = audioQueue_;
    }
    if (old) {
        old->stopAndDispose();
    }
    {
        std::lock_guard lock(queueStateLock_);
        currentBufferSize_ = bufferSize;
        framesPerBuffer_ = bufferSize;
        audioQueue_.reset();
        isQueueRunning_ = false;
        isReady_ = false;
        if (retryCount == RetryCount::Reset) {
            initRetryCount_ = 0;
        }
    }
    {
        std::lock_guard lock(activeSoundsLock_);
        activeSounds_.clear();
    }
    fillAudioFormat();
    configureHardwareBufferSize();
    initializeAudioQueue();
    audioLog.info("Audio queue reinitialized with buffer size: %u frames", bufferSize);
}

void SoundManager::cancelIdleTimer() {
    std::lock_guard lock(timerLock_);
    if (idleTimeoutTimer_) {
        idleTimeoutTimer_->cancel();
        idleTimeoutTimer_.reset();
    }
}

void SoundManager::startIdleTimerLocked() {
    const double timeout = settings_.idleTimeoutSeconds();
    // 0 or less means never stop; so does an infinite value, which no timer can hold.
    if (!(timeout > 0) || !std::isfinite(timeout)) {
        idleTimeoutTimer_.reset();
        return;
    }
    idleTimeoutTimer_ =
        dispatcher_.makeTimer(Queue::Utility, timeout, 0, [this, handle = lifetime_.handle()] {
            LifetimeGuard::runIfAlive(handle, [this] { handleIdleTimeout(); });
        });
}

void SoundManager::resetIdleTimer() {
    std::lock_guard lock(timerLock_);
    if (idleTimeoutTimer_) {
        idleTimeoutTimer_->cancel();
        idleTimeoutTimer_.reset();
    }
    startIdleTimerLocked();
}

void SoundManager::handleIdleTimeout() {
    bool voicesPlaying = false;
    {
        std::lock_guard lock(activeSoundsLock_);
        voicesPlaying = !activeSounds_.empty();
    }
    std::shared_ptr<OutputQueue> queue;
    bool running = false;
    uint64_t generation = 0;
    {
        std::lock_guard lock(queueStateLock_);
        running = isQueueRunning_;
        queue = audioQueue_;
        generation = audioQueueGeneration_;
    }
    // Not re-armed: a queue left running this way runs until a request re-arms the timer.
    if (!running || !queue || voicesPlaying) {
        return;
    }
    if (idleStopProbe_) {
        idleStopProbe_();
    }
    {
        std::lock_guard lock(queueStateLock_);
        if (audioQueueGeneration_ != generation) {
            audioLog.debug("Queue was reinitialized, aborting stop");
            return;
        }
    }

    const OutputQueue::Result result = queue->stopIfStarted();
    if (result.outcome == OutputQueue::Outcome::Disposed) {
        audioLog.debug("Queue was reinitialized, aborting stop");
        return;
    }
    if (result.outcome == OutputQueue::Outcome::Skipped) {
        return;
    }
    if (!result.status) {
        audioLog.error("Failed to stop audio queue: %d", result.status.error().code);
        audioLog.reason(result.status.error());
        return;
    }
    bool stopped = false;
    {
        std::lock_guard lock(queueStateLock_);
        if (audioQueueGeneration_ == generation) {
            isQueueRunning_ = false;
            stopped = true;
        }
    }
    audioLog.info("Audio queue stopped after %fs idle", settings_.idleTimeoutSeconds());
    if (stopped) {
        startAgainForLateVoices();
    }
}

void SoundManager::startAgainForLateVoices() {
    // A request that came while the stop was under way found the queue still running and
    // added its voice to a queue that then stopped. Each request checks the state again
    // after adding its voice, and the stop checks for voices after marking the queue
    // stopped: whichever comes last sees the other and starts the queue again, so the
    // voice sounds now and not with the next key.
    bool voiceWaiting = false;
    {
        std::lock_guard lock(activeSoundsLock_);
        voiceWaiting = !activeSounds_.empty();
    }
    if (voiceWaiting) {
        restartAudioQueue();
    }
}

void SoundManager::restartAudioQueue() {
    std::shared_ptr<OutputQueue> queue;
    bool running = false;
    bool ready = false;
    uint64_t generation = 0;
    {
        std::lock_guard lock(queueStateLock_);
        queue = audioQueue_;
        running = isQueueRunning_;
        ready = isReady_;
        generation = audioQueueGeneration_;
    }
    // Only a queue that started once and was stopped for idleness is restarted; a queue
    // that never started (too few buffers) waits for the next rebuild.
    if (!queue || running || !ready) {
        return;
    }
    {
        std::lock_guard lock(queueStateLock_);
        if (audioQueueGeneration_ != generation) {
            audioLog.debug("Queue was reinitialized, aborting restart");
            return;
        }
    }
    {
        std::lock_guard lock(activeSoundsLock_);
        idleCallbackCount_ = 0;
    }

    const OutputQueue::Result result =
        queue->primeAndStart(framesPerBuffer() * bytesPerFrame, [](size_t bufferCount) {
            audioLog.debug("Re-priming %ld buffers before restart", static_cast<long>(bufferCount));
        });
    if (result.outcome == OutputQueue::Outcome::Disposed) {
        audioLog.debug("Queue was reinitialized, aborting restart");
        return;
    }
    if (result.outcome == OutputQueue::Outcome::Skipped) {
        return;  // another request restarted it a moment ago
    }
    if (!result.status) {
        audioLog.error("Failed to restart audio queue: %d, queue is in bad state - reinitializing",
                       result.status.error().code);
        audioLog.reason(result.status.error());
        dispatcher_.asyncMain([this, handle = lifetime_.handle()] {
            LifetimeGuard::runIfAlive(
                handle, [this] { reinitializeAudioQueue(currentBufferSize(), RetryCount::Reset); });
        });
        return;
    }
    {
        std::lock_guard lock(queueStateLock_);
        if (audioQueueGeneration_ == generation) {
            isQueueRunning_ = true;
        }
    }
    resetIdleTimer();
    audioLog.info("Audio queue restarted");
}

}  // namespace clatterly
