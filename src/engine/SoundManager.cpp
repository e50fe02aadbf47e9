#include "engine/SoundManager.h"

#include "base/Log.h"
#include "base/Random.h"
#include "engine/BufferSizeGuard.h"
#include "engine/Mixer.h"
#include "engine/PitchOffset.h"
#include "monitors/AudioDeviceManager.h"
#include "settings/SettingsManager.h"

#include <algorithm>
#include <cstring>

namespace clatterly {

namespace {

// Room reserved up front so that starting a voice rarely grows the list under the lock, and
// so that the audio thread can hand finished sample arrays back without allocating.
constexpr size_t kReservedVoices = 64;
constexpr size_t kRetiredCapacity = 64;

// The engine's format: the preferred device's rate, or 44 100 Hz when it cannot be read.
StreamFormat engineFormat(OutputDeviceRouter& router) {
    StreamFormat format;
    format.sampleRate = router.detectHardwareSampleRate().value_or(44100);
    format.channels = SoundManager::channelCount;
    format.bitsPerChannel = SoundManager::bitsPerChannel;
    format.bytesPerFrame = SoundManager::bytesPerFrame;
    return format;
}

}  // namespace

SoundManager::SoundManager(Dispatcher& dispatcher, NotificationCenter& center,
                           SettingsManager& settings, AudioSystem& audioSystem,
                           AudioDeviceManager& deviceManager, LatencyTracker& latencyTracker)
    : dispatcher_(dispatcher),
      center_(center),
      settings_(settings),
      deviceManager_(deviceManager),
      router_(settings, audioSystem, deviceManager, latencyTracker),
      queue_(dispatcher, settings, audioSystem, router_, *this, engineFormat(router_),
             usableBufferSize(settings.audioBufferSize())) {
    activeSounds_.reserve(kReservedVoices);
    retiredSamples_.reserve(kRetiredCapacity);

    router_.configureHardwareBufferSize(framesPerBuffer(), sampleRate());
    queue_.start();
    observeNotifications();
    router_.refreshVolume();
    deviceManager_.startMonitoring();
}

SoundManager::~SoundManager() {
    // No notification starts a rebuild once the queue is being torn down.
    observers_.clear();
}

// ---------------------------------------------------------------------------------------
// Playback requests

void SoundManager::keepQueueGoing(bool isQueueRunning) {
    // Both finish before the voice is added; whatever the restart achieves, the request
    // goes on (a failed restart's rebuild then drops the voice).
    if (isQueueRunning) {
        queue_.keepRunning();
    } else {
        queue_.restart();
    }
}

void SoundManager::restartIfStoppedMeanwhile() {
    // The idle stop may have stopped the queue between the check above and the voice being
    // added; it looks for voices after it stops, this looks at the state after adding one,
    // so whichever comes last starts the queue again.
    if (queue_.state() == OutputQueueController::State::IdleStopped) {
        queue_.restart();
    }
}

ActiveSound SoundManager::makeVoice(const PCMSound& sound, std::optional<Uuid> latencyId,
                                    float pitchOffset, bool isKeyboard) const {
    ActiveSound voice;
    voice.pcmData = sound.data;
    // The mixer reads 2 x frameCount samples; never let a short array be read past its end.
    const int64_t available =
        sound.data ? static_cast<int64_t>(sound.data->size() / channelCount) : 0;
    voice.frameCount = std::clamp<int64_t>(sound.frameCount, 0, available);
    voice.currentFrame = 0;
    voice.latencyId = latencyId;
    voice.hasReportedPlayback = false;
    voice.pitchOffset = pitchOffset;
    voice.isKeyboard = isKeyboard;
    voice.fadeFramesLeft = -1;
    voice.fadeFramesTotal = 0;
    return voice;
}

void SoundManager::appendVoice(ActiveSound voice, std::optional<int64_t> cutFadeLength) {
    // Sample arrays that finished voices left behind are released here, on this thread.
    std::vector<std::shared_ptr<const std::vector<float>>> released;
    if (hasRetiredSamples_.load(std::memory_order_relaxed)) {
        released.reserve(kRetiredCapacity);
    }
    {
        std::lock_guard lock(activeSoundsLock_);
        if (cutFadeLength) {
            for (auto& playing : activeSounds_) {
                if (playing.isKeyboard && playing.fadeFramesLeft < 0) {
                    playing.fadeFramesLeft = *cutFadeLength;
                    playing.fadeFramesTotal = *cutFadeLength;
                }
            }
        }
        activeSounds_.push_back(std::move(voice));
        if (released.capacity() >= kRetiredCapacity && !retiredSamples_.empty()) {
            released.swap(retiredSamples_);
            hasRetiredSamples_.store(false, std::memory_order_relaxed);
        }
    }
}

void SoundManager::playSound(const std::string& fileName, std::optional<Uuid> latencyId,
                             float pitchVariation) {
    if (!queue_.isReady()) {
        audioLog.error("Playback blocked: audio system not ready");
        return;
    }
    const auto library = libraries_.keyboard();
    const auto entry = library->find(fileName);
    if (entry == library->end()) {
        audioLog.error("Sound file not found: '%s'", fileName.c_str());
        return;
    }
    const auto state = queue_.state();
    if (!OutputQueueController::isReady(state)) {
        audioLog.debug("Playback blocked: audio system became not ready during play()");
        return;
    }
    const bool running = state == OutputQueueController::State::Running;
    keepQueueGoing(running);

    ActiveSound voice = makeVoice(entry->second, latencyId, drawPitchOffset(pitchVariation),
                                  /*isKeyboard=*/true);
    const bool cutPrevious = settings_.cutPreviousKeySound();
    // 12 ms, never under 64 frames: 529 frames at 44 100 Hz, 576 at 48 000 Hz.
    const int64_t fadeLength = std::max<int64_t>(64, static_cast<int64_t>(sampleRate() * 0.012));
    appendVoice(std::move(voice), cutPrevious ? std::optional(fadeLength) : std::nullopt);
    if (running) {
        restartIfStoppedMeanwhile();
    }
}

bool SoundManager::isTooLate(double eventTimeMs) const {
    const double ageMs = dispatcher_.now() * 1000 - eventTimeMs;
    if (!(ageMs > maxEventAgeMs)) {
        return false;
    }
    audioLog.debug("Input event dropped, %.0f ms after it happened", ageMs);
    return true;
}

void SoundManager::playPreviewSound(const PCMSound& sound) {
    const auto state = queue_.state();
    if (!OutputQueueController::isReady(state)) {
        audioLog.error("Preview blocked: audio system not ready");
        return;
    }
    keepQueueGoing(state == OutputQueueController::State::Running);
    appendVoice(makeVoice(sound, std::nullopt, 0.0f, /*isKeyboard=*/false), std::nullopt);
}

void SoundManager::playMouseSound(MouseButtonEvent event, std::optional<double> eventTimeMs) {
    if (eventTimeMs && isTooLate(*eventTimeMs)) {
        return;
    }
    const auto library = libraries_.mouse();
    const auto entry = library->find(event);
    if (entry == library->end() || entry->second.empty()) {
        audioLog.error("Mouse sound not found for event: %s", mouseButtonEventName(event));
        return;
    }
    const PCMSound& sound = entry->second[Random::uniformIndex(entry->second.size())];

    if (!queue_.isReady()) {
        audioLog.error("Mouse sound blocked: audio system not ready");
        return;
    }
    const auto state = queue_.state();
    if (!OutputQueueController::isReady(state)) {
        audioLog.debug("Mouse sound blocked: audio system became not ready");
        return;
    }
    const bool running = state == OutputQueueController::State::Running;
    keepQueueGoing(running);

    const float pitchOffset = drawPitchOffset(settings_.pitchVariation());
    // Mouse sounds never cut other voices.
    appendVoice(makeVoice(sound, std::nullopt, pitchOffset, /*isKeyboard=*/false), std::nullopt);
    if (running) {
        restartIfStoppedMeanwhile();
    }
}

// ---------------------------------------------------------------------------------------
// The output callback

void SoundManager::retireSamples(std::shared_ptr<const std::vector<float>>& samples) {
    if (retiredSamples_.size() < retiredSamples_.capacity()) {
        retiredSamples_.push_back(std::move(samples));
        hasRetiredSamples_.store(true, std::memory_order_relaxed);
    } else {
        samples.reset();
    }
}

void SoundManager::renderBuffer(OutputStream& queue, OutputBuffer& buffer) {
    // Never write past the buffer, whatever size a rebuild has set meanwhile.
    const uint32_t frames = std::min(framesPerBuffer(), buffer.capacityBytes / 8);
    const uint32_t bytes = frames * bytesPerFrame;

    std::unique_lock lock(activeSoundsLock_);
    if (activeSounds_.empty()) {
        const int64_t silentCallbacks = idleCallbackCount_++;
        lock.unlock();
        // The three buffers have each been cleared once by then and already hold silence.
        if (silentCallbacks <= 2) {
            std::memset(buffer.data, 0, bytes);
        }
        buffer.byteSize = bytes;
        queue.enqueue(&buffer);
        return;
    }

    idleCallbackCount_ = 0;
    std::memset(buffer.data, 0, bytes);
    const float g = volume();
    for (ActiveSound& voice : activeSounds_) {
        mixVoice(voice, buffer.data, frames, g);
    }

    // In-place compaction that keeps the order of the voices that go on playing.
    const size_t before = activeSounds_.size();
    size_t kept = 0;
    for (size_t i = 0; i < before; ++i) {
        ActiveSound& voice = activeSounds_[i];
        if (voice.isFinished()) {
            retireSamples(voice.pcmData);
            continue;
        }
        if (kept != i) {
            activeSounds_[kept] = std::move(voice);
        }
        ++kept;
    }
    activeSounds_.erase(activeSounds_.begin() + static_cast<std::ptrdiff_t>(kept),
                        activeSounds_.end());
    const size_t removed = before - kept;
    lock.unlock();

    if (removed > 0) {
        audioLog.debug("Removed %ld finished sounds, %ld still active", static_cast<long>(removed),
                       static_cast<long>(kept));
    }
    buffer.byteSize = bytes;
    queue.enqueue(&buffer);
}

// ---------------------------------------------------------------------------------------
// What the output queue asks of the voices

bool SoundManager::hasVoices() const {
    std::lock_guard lock(activeSoundsLock_);
    return !activeSounds_.empty();
}

void SoundManager::dropVoices() {
    std::lock_guard lock(activeSoundsLock_);
    activeSounds_.clear();
}

void SoundManager::willRestart() {
    std::lock_guard lock(activeSoundsLock_);
    idleCallbackCount_ = 0;
}

// ---------------------------------------------------------------------------------------
// State

SoundManager::QueueState SoundManager::queueState() const {
    const OutputQueueController::Snapshot snapshot = queue_.snapshot();
    QueueState state;
    state.hasQueue = snapshot.hasQueue;
    state.bufferCount = snapshot.bufferCount;
    state.isReady = OutputQueueController::isReady(snapshot.state);
    state.isQueueRunning = snapshot.state == OutputQueueController::State::Running;
    state.audioQueueGeneration = snapshot.generation;
    state.initRetryCount = snapshot.retryCount;
    state.state = snapshot.state;
    return state;
}

std::vector<ActiveSound> SoundManager::activeSounds() const {
    std::lock_guard lock(activeSoundsLock_);
    return activeSounds_;
}

int64_t SoundManager::idleCallbackCount() const {
    std::lock_guard lock(activeSoundsLock_);
    return idleCallbackCount_;
}

}  // namespace clatterly
