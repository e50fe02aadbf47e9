#pragma once

#include "base/Dispatcher.h"
#include "base/LifetimeGuard.h"
#include "base/NotificationCenter.h"
#include "base/Uuid.h"
#include "engine/ActiveSound.h"
#include "engine/MouseButtonEvent.h"
#include "engine/SoundLibraries.h"
#include "platform/AudioSystem.h"
#include "platform/OutputStream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clatterly {

class AudioDeviceManager;
class LatencyTracker;
class OutputQueue;
class SettingsManager;

// The audio engine: the decoded sound libraries, the playing voices, the master volume, the
// output queue with its idle stop, restart and delayed retries, and the output device it
// plays on.
//
// Threads: playSound and playMouseSound run on the playback pool, several at a time;
// renderBuffer runs on the output back end's audio thread; the queue is built on the main
// thread (initializeAudioQueue hands itself there and waits); rebuilds run on the calling
// thread (the notification handlers run on the posting thread, normally main); retries and
// the rebuild after a failed restart run on the main queue; the idle stop on the utility
// queue. The four locks (activeSoundsLock, queueStateLock, timerLock, volumeLock) are never
// held two at a time, and no output-stream call is made with one of them held.
class SoundManager {
  public:
    static constexpr uint32_t numberOfBuffers = 3;
    static constexpr uint32_t channelCount = 2;
    static constexpr uint32_t bitsPerChannel = 32;
    static constexpr uint32_t bytesPerFrame = 8;

    // Whether a rebuild keeps the count of failed attempts that sets the retry delay.
    enum class RetryCount { Reset, Preserve };

    // Detects the device's rate, sets its buffer size, builds and starts the output queue,
    // observes settings, device and volume changes, loads the device's volume and starts
    // device monitoring. Main thread.
    SoundManager(Dispatcher& dispatcher, NotificationCenter& center, SettingsManager& settings,
                 AudioSystem& audioSystem, AudioDeviceManager& deviceManager,
                 LatencyTracker& latencyTracker);
    ~SoundManager();

    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    // --- Playback requests. Any thread; they never wait for the disk or the main thread.

    // Starts one keyboard voice from the keyboard library, cutting the keyboard voices that
    // play when "cutPreviousKeySound" is on.
    void playSound(const std::string& fileName, std::optional<Uuid> latencyId,
                   float pitchVariation);
    // Plays a finished sound (a soundpack preview rendered ahead) as one voice at its own
    // speed, which key sounds never cut. Takes nothing from the libraries.
    void playPreviewSound(const PCMSound& sound);
    // Starts one mouse voice, chosen at random among the event's sounds. `eventTimeMs` as
    // for isTooLate.
    void playMouseSound(MouseButtonEvent event, std::optional<double> eventTimeMs = std::nullopt);

    // Whether an input event that happened at `eventTimeMs` (milliseconds of the monotonic
    // clock, InputEvent::timestampMs) comes too late to be played: after a stall (the
    // process stopped, the system swapping) every event typed meanwhile would otherwise
    // sound at once, as one clipped burst. Logs the drop. Any thread.
    static constexpr double maxEventAgeMs = 150;
    bool isTooLate(double eventTimeMs) const;

    // The output callback: mixes every voice into the buffer and hands it back to the
    // queue. Audio thread. Allocates nothing and takes only activeSoundsLock.
    void renderBuffer(OutputStream& queue, OutputBuffer& buffer);

    // --- The output queue.

    // Builds and starts a queue; on the main thread, waiting for it from elsewhere.
    void initializeAudioQueue();
    // Tears the queue down (dropping every voice) and builds a new one with the given
    // buffer size. Calling thread.
    void reinitializeAudioQueue(uint32_t bufferSize, RetryCount retryCount);
    // Re-arms the idle stop. Any thread.
    void resetIdleTimer();
    // Starts a queue that the idle stop halted, with three silent buffers ahead. Any thread.
    void restartAudioQueue();

    // --- The output device.

    // The key under which the volume of the device in use is stored: the chosen device's
    // UID if listed, else the default device's UID, else "default". Any thread.
    std::string currentDeviceKey();
    // Rebuilds for the device of the moment after the computer wakes. Main thread.
    void reinitializeAfterWake();

    // --- State, for the volume controls, the soundpack loader, diagnostics and tests.

    // The libraries that playback reads; the loader swaps new snapshots in.
    SoundLibraries& libraries() { return libraries_; }
    // The engine's rate: the device's at construction (44 100 Hz when it could not be
    // read), kept for the whole run, since the libraries are decoded at it.
    double sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    float volume() const { return volume_.load(std::memory_order_relaxed); }
    uint32_t currentBufferSize() const;
    uint32_t framesPerBuffer() const { return framesPerBuffer_.load(std::memory_order_relaxed); }
    StreamFormat audioFormat() const;

    struct QueueState {
        bool hasQueue = false;
        size_t bufferCount = 0;
        bool isReady = false;
        bool isQueueRunning = false;
        uint64_t audioQueueGeneration = 0;
        int64_t initRetryCount = 0;
    };
    QueueState queueState() const;

    // Copies of the voices, in start order.
    std::vector<ActiveSound> activeSounds() const;
    int64_t idleCallbackCount() const;
    bool hasIdleTimer() const;

    // Runs in the idle stop between its check of the queue and the stop itself, so a test
    // can put a rebuild exactly there. Set it before the idle timer can fire.
    void setIdleStopProbeForTesting(std::function<void()> probe) {
        idleStopProbe_ = std::move(probe);
    }

  private:
    // Part of the request path.
    struct Readiness {
        bool isReady;
        bool isQueueRunning;
    };
    bool readIsReady() const;
    Readiness readReadiness() const;
    void keepQueueGoing(bool isQueueRunning);
    void restartIfStoppedMeanwhile();
    void startAgainForLateVoices();
    void appendVoice(ActiveSound voice, std::optional<int64_t> cutFadeLength);
    ActiveSound makeVoice(const PCMSound& sound, std::optional<Uuid> latencyId, float pitchOffset,
                          bool isKeyboard) const;

    // The queue lifecycle.
    void initializeAudioQueueOnMain();
    void scheduleRetry(bool deviceUnavailable);
    void retryAfterDeviceUnavailable(int64_t attempt);
    void retryAfterStartFailure(int64_t attempt);
    bool skipRetryForHealthyQueue(int64_t attempt);
    // The stream of the queue built in `generation` ended on its own.
    void handleQueueFailure(uint64_t generation, const Error& failure);
    void startIdleTimerLocked();  // timerLock held
    void cancelIdleTimer();
    void handleIdleTimeout();
    void fillAudioFormat();

    // The output device.
    std::optional<AudioDeviceID> preferredOutputDeviceID();
    // The device's rate, logged. The engine's own rate is taken from it once, at
    // construction: the libraries are decoded at that rate and every stream plays at it.
    std::optional<double> detectHardwareSampleRate();
    void configureHardwareBufferSize();
    void routeAudioQueue(OutputStream& stream, AudioDeviceID device);
    void refreshVolume();
    void observeNotifications();
    void handleSettingsChange();
    void handleAudioDeviceChange();
    void handleSystemDefaultDeviceChange();
    void handleVolumeChange();
    void handleDeviceListChange();

    // A finished voice's samples are handed back to a playback thread to be released, so
    // the audio thread never frees a sample array whose library was replaced meanwhile.
    void retireSamples(std::shared_ptr<const std::vector<float>>& samples);

    Dispatcher& dispatcher_;
    NotificationCenter& center_;
    SettingsManager& settings_;
    AudioSystem& audioSystem_;
    AudioDeviceManager& deviceManager_;
    LatencyTracker& latencyTracker_;

    // Guarded by queueStateLock.
    mutable std::mutex queueStateLock_;
    std::shared_ptr<OutputQueue> audioQueue_;
    bool isReady_ = false;
    bool isQueueRunning_ = false;
    uint64_t audioQueueGeneration_ = 0;
    int64_t initRetryCount_ = 0;
    uint32_t currentBufferSize_ = 0;
    StreamFormat audioFormat_;

    mutable std::mutex timerLock_;
    std::shared_ptr<Timer> idleTimeoutTimer_;

    // Written under queueStateLock, read without it (the render callback reads it once per
    // buffer).
    std::atomic<uint32_t> framesPerBuffer_{0};
    std::atomic<double> sampleRate_{44100};

    SoundLibraries libraries_;

    // Guarded by activeSoundsLock.
    mutable std::mutex activeSoundsLock_;
    std::vector<ActiveSound> activeSounds_;
    int64_t idleCallbackCount_ = 0;
    std::vector<std::shared_ptr<const std::vector<float>>> retiredSamples_;
    std::atomic<bool> hasRetiredSamples_{false};

    // Written under volumeLock; the render callback reads it without the lock.
    std::mutex volumeLock_;
    std::atomic<float> volume_{0.5f};

    std::function<void()> idleStopProbe_;
    std::vector<ScopedObserver> observers_;
    LifetimeGuard lifetime_;
};

}  // namespace clatterly
