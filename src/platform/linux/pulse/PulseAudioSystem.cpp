/*
 * Answers questions about output devices by asking the sound server for its sinks, and hands out
 * listeners and streams that use the same connection. Most per-device queries go through sink(),
 * which turns the id into a sink index and fetches a fresh snapshot under the main loop's lock, so
 * a sink that is gone and a server that is away both give an empty answer. Listener calls are
 * passed on to the watcher. The one thing remembered here is the buffer size per sink, which has a
 * mutex of its own.
 */
#include "platform/linux/pulse/PulseAudioSystem.h"

#include "platform/linux/pulse/PulseError.h"
#include "platform/linux/pulse/PulseOutputStream.h"
#include "platform/linux/pulse/PulseQueries.h"

#include <pulse/error.h>
#include <pulse/timeval.h>

#include <cmath>

namespace clatterly::pulse {

// connection_ is declared before watcher_ and so is built first, which the watcher needs because
// it is given a reference to it. Building the connection can block for up to 3 seconds while no
// server answers, and it throws when the main loop cannot be made.
PulseAudioSystem::PulseAudioSystem(std::string clientName)
    : connection_(std::make_shared<PulseConnection>(std::move(clientName))),
      watcher_(std::make_unique<SinkWatcher>(*connection_)) {}

PulseAudioSystem::~PulseAudioSystem() {
    // The watcher goes first, so no listener runs while the rest is taken apart. Streams
    // may outlive this object; they share the connection.
    watcher_.reset();
}

std::optional<SinkSnapshot> PulseAudioSystem::sink(AudioDeviceID device) {
    auto index = sinkIndexForDevice(device);
    if (!index) {
        return std::nullopt;
    }
    MainloopLock lock(connection_->loop());
    return sinkByIndex(*connection_, *index);
}

std::string PulseAudioSystem::serverName() {
    return watcher_->server();
}

Result<std::vector<AudioSystemDevice>> PulseAudioSystem::devices() {
    std::optional<std::vector<SinkSnapshot>> sinks;
    int status = 0;
    {
        MainloopLock lock(connection_->loop());
        sinks = listSinks(*connection_, &status);
    }
    // An empty optional means the question failed and carries the status. A server without sinks
    // gives an empty list, which is a success.
    if (!sinks) {
        return pulseError(status);
    }
    std::vector<AudioSystemDevice> devices;
    for (const auto& sink : *sinks) {
        if (isStandInSink(sink.name)) {
            continue;
        }
        devices.push_back({sink.name, sink.description, deviceIDForSink(sink.index), true});
    }
    return devices;
}

// Keeps two answers apart: id 0 means the server answered and there is no usable default, while an
// empty result means it could not be asked.
std::optional<AudioDeviceID> PulseAudioSystem::defaultOutputDevice() {
    MainloopLock lock(connection_->loop());
    auto name = defaultSinkName(*connection_);
    if (!name) {
        return std::nullopt;
    }
    if (name->empty() || isDefaultSinkPlaceholder(*name) || isStandInSink(*name)) {
        return AudioDeviceID{0};  // no sink at all, or none but the stand-in
    }
    int status = 0;
    auto sink = sinkByName(*connection_, *name, &status);
    if (sink) {
        return deviceIDForSink(sink->index);
    }
    // The default names a sink that has just gone; anything else is a failed question.
    return status == PA_ERR_NOENTITY ? std::optional(AudioDeviceID{0}) : std::nullopt;
}

std::optional<std::string> PulseAudioSystem::deviceName(AudioDeviceID device) {
    auto found = sink(device);
    return found ? std::optional(found->description) : std::nullopt;
}

std::optional<std::string> PulseAudioSystem::deviceUID(AudioDeviceID device) {
    auto found = sink(device);
    return found ? std::optional(found->name) : std::nullopt;
}

std::optional<double> PulseAudioSystem::nominalSampleRate(AudioDeviceID device) {
    auto found = sink(device);
    if (!found || found->rate == 0) {
        return std::nullopt;
    }
    return static_cast<double>(found->rate);
}

// Nothing is sent to the server, but the sink must exist at the time of the call. PA_ERR_NOENTITY
// is also the answer while the server is away, as sink() does not tell the two apart.
Status PulseAudioSystem::setBufferFrameSize(AudioDeviceID device, uint32_t frames) {
    if (frames == 0) {
        return pulseError(PA_ERR_INVALID);
    }
    auto found = sink(device);
    if (!found) {
        return pulseError(PA_ERR_NOENTITY);
    }
    // Taken only after sink() has returned, so no thread waits for the main loop's lock while it
    // holds this mutex. Keep that order, as listeners on the loop thread already hold the loop's
    // lock when they call in.
    std::lock_guard lock(bufferSizesMutex_);
    bufferSizes_[found->name] = frames;
    return {};
}

std::optional<uint32_t> PulseAudioSystem::bufferFrameSize(AudioDeviceID device) {
    auto found = sink(device);
    if (!found) {
        return std::nullopt;
    }
    std::lock_guard lock(bufferSizesMutex_);
    auto size = bufferSizes_.find(found->name);
    return size == bufferSizes_.end() ? std::nullopt : std::optional(size->second);
}

std::optional<uint32_t> PulseAudioSystem::deviceLatencyFrames(AudioDeviceID device) {
    auto found = sink(device);
    if (!found || found->rate == 0) {
        return std::nullopt;
    }
    std::optional<int64_t> offset;
    {
        MainloopLock lock(connection_->loop());
        offset = portLatencyOffset(*connection_, found->card, found->activePort);
    }
    if (!offset || *offset < 0) {
        return std::nullopt;
    }
    // The offset is in microseconds: 5000 at 48000 Hz gives 5000 * 48000 / 1000000 = 240 frames. A
    // negative offset was turned away above, since the unsigned result cannot hold it.
    return static_cast<uint32_t>(
        std::llround(static_cast<double>(*offset) * found->rate / PA_USEC_PER_SEC));
}

std::optional<uint32_t> PulseAudioSystem::safetyOffsetFrames(AudioDeviceID) {
    return std::nullopt;
}

TransportType PulseAudioSystem::transportType(AudioDeviceID device) {
    auto found = sink(device);
    return found ? transportOf(*found) : TransportType::Unknown;
}

std::optional<bool> PulseAudioSystem::isJackConnected(AudioDeviceID device) {
    auto found = sink(device);
    return found ? headphoneJackOf(*found) : std::nullopt;
}

ListenerToken PulseAudioSystem::addDeviceListListener(std::function<void()> listener) {
    return watcher_->addDeviceListListener(std::move(listener));
}

ListenerToken PulseAudioSystem::addDefaultDeviceListener(std::function<void()> listener) {
    return watcher_->addDefaultDeviceListener(std::move(listener));
}

ListenerToken PulseAudioSystem::addDeviceChangeListener(
    std::function<void(AudioDeviceID)> listener) {
    return watcher_->addDeviceChangeListener(std::move(listener));
}

void PulseAudioSystem::removeListener(ListenerToken token) {
    watcher_->removeListener(token);
}

Result<std::unique_ptr<OutputStream>> PulseAudioSystem::createOutputStream(
    const StreamFormat& format, OutputStream::Callback callback) {
    // Only the format is checked here: the server connection is made when the stream
    // starts, so a stream can be built while the server is away and the device check that
    // follows decides about retrying.
    if (const int status = PulseOutputStream::validate(format); status != 0) {
        return pulseError(status);
    }
    return std::unique_ptr<OutputStream>(
        std::make_unique<PulseOutputStream>(connection_, format, std::move(callback)));
}

std::function<bool(const std::string& name)> PulseAudioSystem::sinkLookup() const {
    // Whoever drops the last share of the connection runs its destructor, which joins the loop
    // thread, so this function must not be destroyed on that thread when it may be the last
    // holder.
    return [connection = connection_](const std::string& name) {
        MainloopLock lock(connection->loop());
        return sinkByName(*connection, name).has_value();
    };
}

bool PulseAudioSystem::serverIsPipeWire() {
    MainloopLock lock(connection_->loop());
    // The server's name comes a moment after the connection is ready.
    if (connection_->readyContext() != nullptr && !connection_->isServerIdentified()) {
        // Waits up to the default 3 seconds. A connection lost meanwhile clears the flag, so the
        // wait then goes on until a new connection is identified or time runs out. On the loop
        // thread it returns at once, and the answer is false if the name is not known yet.
        connection_->waitUntil([this] { return connection_->isServerIdentified(); });
    }
    return connection_->isPipeWire();
}

}  // namespace clatterly::pulse
