#pragma once

#include "base/Dispatcher.h"
#include "base/NotificationCenter.h"
#include "base/Uuid.h"
#include "engine/ActiveSound.h"
#include "engine/MouseButtonEvent.h"
#include "engine/OutputDeviceRouter.h"
#include "engine/OutputQueueController.h"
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
class SettingsManager;

// The audio engine: the decoded sound libraries, the playing voices and their mixing, and
// the settings and device changes it follows. The output queue's life belongs to
// OutputQueueController, the choice of device and its volume to OutputDeviceRouter.
//
// Threads: playSound and playMouseSound run on the playback pool, several at a time;
// renderBuffer runs on the output back end's audio thread; the notification handlers run on
// the posting thread, normally main. activeSoundsLock is the engine's only lock on the
// render path; it is never held while the queue controller's lock is taken.
class SoundManager final : private OutputQueueController::Voices {
  public:
    static constexpr uint32_t numberOfBuffers = OutputQueueController::numberOfBuffers;
    static constexpr uint32_t channelCount = 2;
    static constexpr uint32_t bitsPerChannel = 32;
    static constexpr uint32_t bytesPerFrame = 8;

    using RetryCount = OutputQueueController::RetryCount;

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

    // --- The output queue and device.

    // Tears the queue down (dropping every voice) and builds a new one with the given
    // buffer size. Calling thread.
    void reinitializeAudioQueue(uint32_t bufferSize, RetryCount retryCount) {
        queue_.rebuild(bufferSize, retryCount);
    }
    // The key under which the volume of the device in use is stored. Any thread.
    std::string currentDeviceKey() { return router_.currentDeviceKey(); }
    // Rebuilds for the device of the moment after the computer wakes. Main thread.
    void reinitializeAfterWake();

    // --- State, for the volume controls, the soundpack loader, diagnostics and tests.

    // The libraries that playback reads; the loader swaps new snapshots in.
    SoundLibraries& libraries() { return libraries_; }
    // The engine's rate: the device's at construction (44 100 Hz when it could not be
    // read), kept for the whole run, since the libraries are decoded at it.
    double sampleRate() const { return queue_.format().sampleRate; }
    float volume() const { return router_.volume(); }
    uint32_t currentBufferSize() const { return queue_.framesPerBuffer(); }
    uint32_t framesPerBuffer() const { return queue_.framesPerBuffer(); }
    StreamFormat audioFormat() const { return queue_.format(); }

    struct QueueState {
        bool hasQueue = false;
        size_t bufferCount = 0;
        bool isReady = false;
        bool isQueueRunning = false;
        uint64_t audioQueueGeneration = 0;
        int64_t initRetryCount = 0;
        OutputQueueController::State state = OutputQueueController::State::Building;
    };
    QueueState queueState() const;

    // Copies of the voices, in start order.
    std::vector<ActiveSound> activeSounds() const;
    int64_t idleCallbackCount() const;
    bool hasIdleTimer() const { return queue_.snapshot().hasIdleTimer; }

    OutputQueueController& outputQueue() { return queue_; }

    // Runs in the idle stop between its check of the queue and the stop itself, so a test
    // can put a rebuild exactly there. Set it before the idle timer can fire.
    void setIdleStopProbeForTesting(std::function<void()> probe) {
        queue_.setIdleStopProbeForTesting(std::move(probe));
    }

  private:
    // Part of the request path.
    void keepQueueGoing(bool isQueueRunning);
    void restartIfStoppedMeanwhile();
    void appendVoice(ActiveSound voice, std::optional<int64_t> cutFadeLength);
    ActiveSound makeVoice(const PCMSound& sound, std::optional<Uuid> latencyId, float pitchOffset,
                          bool isKeyboard) const;

    // What the output queue asks of the voices.
    void render(OutputStream& stream, OutputBuffer& buffer) override {
        renderBuffer(stream, buffer);
    }
    bool hasVoices() const override;
    void dropVoices() override;
    void willRestart() override;

    // The settings and device changes followed.
    void observeNotifications();
    void rebuildForDevice();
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
    AudioDeviceManager& deviceManager_;
    OutputDeviceRouter router_;

    SoundLibraries libraries_;

    // Guarded by activeSoundsLock.
    mutable std::mutex activeSoundsLock_;
    std::vector<ActiveSound> activeSounds_;
    int64_t idleCallbackCount_ = 0;
    std::vector<std::shared_ptr<const std::vector<float>>> retiredSamples_;
    std::atomic<bool> hasRetiredSamples_{false};

    // After the voices it renders and the router it builds with: destroyed before them, so
    // no callback runs once they are gone.
    OutputQueueController queue_;
    std::vector<ScopedObserver> observers_;
};

}  // namespace clatterly
