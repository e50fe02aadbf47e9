/*
 * Plays the part of the platform's audio system in memory, so tests decide which devices exist,
 * which calls fail and when buffers play. Setters and getters work on shared state under mutex_;
 * changing devices tells nobody, so a test follows up with one of the fire methods to reach the
 * listeners. Creating a stream takes its result from nextStatus, and renderNext plays one buffer
 * at a time on a started stream. renderMutex_ keeps a stream registered while it plays, and is
 * taken before mutex_ where both are needed.
 */
#include "support/FakeAudioSystem.h"

#include <algorithm>

namespace clatterly::test {

FakeAudioSystem::FakeAudioSystem() = default;

FakeAudioSystem::~FakeAudioSystem() = default;

FakeDevice FakeAudioSystem::makeDevice(std::string uid, std::string name, AudioDeviceID id,
                                       double sampleRate) {
    FakeDevice device;
    device.info.uid = std::move(uid);
    device.info.name = std::move(name);
    device.info.deviceID = id;
    device.info.hasOutputStreams = true;
    device.sampleRate = sampleRate;
    return device;
}

// The caller holds mutex_ and uses the pointer before letting go, since changes to devices_ can
// move or remove the entry. A device with exists unset counts as missing, though it is still
// stored.
FakeDevice* FakeAudioSystem::findLocked(AudioDeviceID device) {
    for (auto& candidate : devices_) {
        if (candidate.info.deviceID == device && candidate.exists) {
            return &candidate;
        }
    }
    return nullptr;
}

Error fakeError(int status) {
    return {fakeErrorDomain, status, "scripted failure " + std::to_string(status)};
}

Status fakeStatus(int status) {
    if (status == 0) {
        return {};
    }
    return fakeError(status);
}

Result<std::vector<AudioSystemDevice>> FakeAudioSystem::devices() {
    std::lock_guard lock(mutex_);
    ++devicesQueryCount_;
    if (deviceListStatus_ != 0) {
        return fakeError(deviceListStatus_);
    }
    std::vector<AudioSystemDevice> result;
    for (const auto& device : devices_) {
        if (device.exists) {
            AudioSystemDevice listed = device.info;
            // An unreadable UID leaves the device in the list with an empty one, while deviceUID
            // gives nothing for it.
            if (!device.uidReadable) {
                listed.uid.clear();
            }
            result.push_back(std::move(listed));
        }
    }
    return result;
}

std::optional<AudioDeviceID> FakeAudioSystem::defaultOutputDevice() {
    std::lock_guard lock(mutex_);
    // Handed out as set, without checking that such a device exists.
    return defaultDevice_;
}

std::optional<std::string> FakeAudioSystem::deviceName(AudioDeviceID device) {
    std::lock_guard lock(mutex_);
    const FakeDevice* found = findLocked(device);
    return found ? std::optional(found->info.name) : std::nullopt;
}

std::optional<std::string> FakeAudioSystem::deviceUID(AudioDeviceID device) {
    std::lock_guard lock(mutex_);
    const FakeDevice* found = findLocked(device);
    return found && found->uidReadable ? std::optional(found->info.uid) : std::nullopt;
}

std::optional<double> FakeAudioSystem::nominalSampleRate(AudioDeviceID device) {
    std::lock_guard lock(mutex_);
    const FakeDevice* found = findLocked(device);
    return found ? found->sampleRate : std::nullopt;
}

Status FakeAudioSystem::setBufferFrameSize(AudioDeviceID device, uint32_t frames) {
    std::lock_guard lock(mutex_);
    // Noted before any check, so writes that fail, or name an unknown device, show up in
    // bufferFrameSizeWrites as well.
    bufferWrites_.emplace_back(device, frames);
    FakeDevice* found = findLocked(device);
    if (found == nullptr) {
        return fakeError(-1);
    }
    if (found->setBufferFrameSizeStatus != 0) {
        return fakeError(found->setBufferFrameSizeStatus);
    }
    found->bufferFrameSize = frames;
    return {};
}

std::optional<uint32_t> FakeAudioSystem::bufferFrameSize(AudioDeviceID device) {
    std::lock_guard lock(mutex_);
    const FakeDevice* found = findLocked(device);
    return found ? found->bufferFrameSize : std::nullopt;
}

std::optional<uint32_t> FakeAudioSystem::deviceLatencyFrames(AudioDeviceID device) {
    std::lock_guard lock(mutex_);
    const FakeDevice* found = findLocked(device);
    return found ? found->latencyFrames : std::nullopt;
}

std::optional<uint32_t> FakeAudioSystem::safetyOffsetFrames(AudioDeviceID device) {
    std::lock_guard lock(mutex_);
    const FakeDevice* found = findLocked(device);
    return found ? found->safetyOffsetFrames : std::nullopt;
}

TransportType FakeAudioSystem::transportType(AudioDeviceID device) {
    std::lock_guard lock(mutex_);
    const FakeDevice* found = findLocked(device);
    return found ? found->transport : TransportType::Unknown;
}

std::optional<bool> FakeAudioSystem::isJackConnected(AudioDeviceID device) {
    std::lock_guard lock(mutex_);
    const FakeDevice* found = findLocked(device);
    return found ? found->jackConnected : std::nullopt;
}

ListenerToken FakeAudioSystem::addDeviceListListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    // All three kinds of listener draw on one counter, so a token belongs to one map and
    // removeListener can erase it from all three without knowing the kind.
    const ListenerToken token = nextToken_++;
    listListeners_[token] = std::move(listener);
    return token;
}

ListenerToken FakeAudioSystem::addDefaultDeviceListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    const ListenerToken token = nextToken_++;
    defaultListeners_[token] = std::move(listener);
    return token;
}

ListenerToken FakeAudioSystem::addDeviceChangeListener(
    std::function<void(AudioDeviceID)> listener) {
    std::lock_guard lock(mutex_);
    const ListenerToken token = nextToken_++;
    changeListeners_[token] = std::move(listener);
    return token;
}

void FakeAudioSystem::removeListener(ListenerToken token) {
    std::lock_guard lock(mutex_);
    listListeners_.erase(token);
    defaultListeners_.erase(token);
    changeListeners_.erase(token);
}

Result<std::unique_ptr<OutputStream>> FakeAudioSystem::createOutputStream(
    const StreamFormat& format, OutputStream::Callback callback) {
    // This uses up one scripted Create status, if there is one, and on failure no stream is made.
    if (const int status = nextStatus(StreamOp::Create); status != 0) {
        return fakeError(status);
    }
    return std::unique_ptr<OutputStream>(
        std::make_unique<FakeOutputStream>(*this, format, std::move(callback)));
}

void FakeAudioSystem::setDevices(std::vector<FakeDevice> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
}

void FakeAudioSystem::addDevice(FakeDevice device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void FakeAudioSystem::removeDevice(const std::string& uid) {
    std::lock_guard lock(mutex_);
    // defaultDevice_ is left alone and may still name the removed device.
    std::erase_if(devices_, [&](const FakeDevice& d) { return d.info.uid == uid; });
}

void FakeAudioSystem::updateDevice(AudioDeviceID device,
                                   const std::function<void(FakeDevice&)>& change) {
    std::lock_guard lock(mutex_);
    // Unlike findLocked, this also reaches devices whose exists is unset, so a change can bring
    // one back. It runs with mutex_ held, so it should do no more than edit the device.
    for (auto& candidate : devices_) {
        if (candidate.info.deviceID == device) {
            change(candidate);
        }
    }
}

void FakeAudioSystem::setDefaultOutputDevice(std::optional<AudioDeviceID> device) {
    std::lock_guard lock(mutex_);
    defaultDevice_ = device;
}

void FakeAudioSystem::setDeviceListStatus(int status) {
    std::lock_guard lock(mutex_);
    deviceListStatus_ = status;
}

void FakeAudioSystem::fireDeviceListChanged() {
    // Listeners are copied under the lock and called without it, so they can query devices or add
    // and remove listeners themselves. One removed meanwhile is still called in this round.
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, listener] : listListeners_) {
            listeners.push_back(listener);
        }
    }
    for (auto& listener : listeners) {
        listener();
    }
}

void FakeAudioSystem::fireDefaultDeviceChanged() {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, listener] : defaultListeners_) {
            listeners.push_back(listener);
        }
    }
    for (auto& listener : listeners) {
        listener();
    }
}

// Calls copies outside the lock, like the other two; the ID is passed on without a lookup, so it
// can be that of a device already removed.
void FakeAudioSystem::fireDeviceChanged(AudioDeviceID device) {
    std::vector<std::function<void(AudioDeviceID)>> listeners;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, listener] : changeListeners_) {
            listeners.push_back(listener);
        }
    }
    for (auto& listener : listeners) {
        listener(device);
    }
}

size_t FakeAudioSystem::listenerCount() const {
    std::lock_guard lock(mutex_);
    return listListeners_.size() + defaultListeners_.size() + changeListeners_.size();
}

void FakeAudioSystem::scriptStatuses(StreamOp op, std::vector<int> statuses) {
    std::lock_guard lock(mutex_);
    // New statuses queue up behind those not yet used.
    auto& script = scripts_[op];
    script.insert(script.end(), statuses.begin(), statuses.end());
}

void FakeAudioSystem::setDefaultStatus(StreamOp op, int status) {
    std::lock_guard lock(mutex_);
    defaultStatuses_[op] = status;
}

// Scripted statuses are used up in order, then the default for op applies, then 0. With script 0,
// -50 and default -1, four calls give 0, -50, -1, -1.
int FakeAudioSystem::nextStatus(StreamOp op) {
    std::lock_guard lock(mutex_);
    auto& script = scripts_[op];
    if (!script.empty()) {
        const int status = script.front();
        script.pop_front();
        return status;
    }
    auto it = defaultStatuses_.find(op);
    return it == defaultStatuses_.end() ? 0 : it->second;
}

size_t FakeAudioSystem::streamsCreated() const {
    std::lock_guard lock(mutex_);
    // Unlike the live count, this does not drop when a stream is unregistered.
    return streamsCreated_;
}

size_t FakeAudioSystem::liveStreamCount() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

FakeOutputStream* FakeAudioSystem::latestStream() const {
    std::lock_guard lock(mutex_);
    // The newest stream still registered; the system does not own it, so the pointer lasts no
    // longer than the stream.
    return streams_.empty() ? nullptr : streams_.back();
}

std::vector<std::pair<AudioDeviceID, uint32_t>> FakeAudioSystem::bufferFrameSizeWrites() const {
    std::lock_guard lock(mutex_);
    return bufferWrites_;
}

size_t FakeAudioSystem::devicesQueryCount() const {
    std::lock_guard lock(mutex_);
    return devicesQueryCount_;
}

bool FakeAudioSystem::renderNext() {
    std::lock_guard render(renderMutex_);
    FakeOutputStream* target = nullptr;
    {
        std::lock_guard lock(mutex_);
        // The search runs from the newest stream back, so a started replacement wins over an older
        // stream still running.
        for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
            if ((*it)->isStarted()) {
                target = *it;
                break;
            }
        }
    }
    // mutex_ is free again here, so a render callback can use methods that take it, while
    // renderMutex_ keeps target from being unregistered meanwhile. The result is true only when
    // playNext hands back a buffer.
    return target != nullptr && target->playNext() != nullptr;
}

void FakeAudioSystem::registerStream(FakeOutputStream* stream) {
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
    ++streamsCreated_;
}

void FakeAudioSystem::unregisterStream(FakeOutputStream* stream) {
    // Waits for a render in progress, so renderNext is not left with a dead pointer. The lock
    // order is the same as there; the reverse could deadlock.
    std::lock_guard render(renderMutex_);
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
}

}  // namespace clatterly::test
