#include "platform/linux/pulse/PulseOutputStream.h"

#include "platform/linux/pulse/PulseError.h"
#include "platform/linux/pulse/PulseQueries.h"

#include <pulse/channelmap.h>
#include <pulse/error.h>
#include <pulse/sample.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cmath>

namespace clatterly::pulse {

namespace {

// Until buffers are allocated, a stream is sized as for the largest latency mode.
constexpr uint32_t kFallbackBufferFrames = 1024;
// What a stopped stream asks of the sink.
constexpr double kStoppedLatencySeconds = 2.0;
// How long a stream that goes away keeps its place at the sink for the next one.
constexpr pa_usec_t kHandOverUsec = PA_USEC_PER_SEC;

pa_sample_spec sampleSpecOf(const StreamFormat& format) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<uint32_t>(std::lround(format.sampleRate));
    spec.channels = static_cast<uint8_t>(format.channels);
    return spec;
}

}  // namespace

PulseOutputStream::PulseOutputStream(std::shared_ptr<PulseConnection> connection,
                                     const StreamFormat& format, Callback callback)
    : connection_(std::move(connection)), format_(format), callback_(std::move(callback)) {}

PulseOutputStream::~PulseOutputStream() {
    MainloopLock lock(connection_->loop());
    handOverToNextStream();
    releaseStream();
    pending_.clear();
    slots_.clear();
}

int PulseOutputStream::validate(const StreamFormat& format) {
    if (format.channels == 0 || format.channels > PA_CHANNELS_MAX || format.bitsPerChannel != 32 ||
        format.bytesPerFrame != format.channels * sizeof(float) ||
        !std::isfinite(format.sampleRate)) {
        return PA_ERR_NOTSUPPORTED;
    }
    pa_sample_spec spec = sampleSpecOf(format);
    return pa_sample_spec_valid(&spec) ? 0 : PA_ERR_NOTSUPPORTED;
}

Result<OutputBuffer*> PulseOutputStream::allocateBuffer(uint32_t capacityBytes) {
    if (capacityBytes == 0 || capacityBytes % sizeof(float) != 0) {
        return pulseError(PA_ERR_INVALID);
    }
    auto slot = std::make_unique<Slot>();
    slot->memory = std::make_unique<float[]>(capacityBytes / sizeof(float));
    slot->buffer.data = slot->memory.get();
    slot->buffer.capacityBytes = capacityBytes;
    MainloopLock lock(connection_->loop());
    OutputBuffer* buffer = &slot->buffer;
    slots_.push_back(std::move(slot));
    // Room for every buffer in either list, so the render path never allocates.
    pending_.reserve(slots_.size());
    inFlight_.reserve(slots_.size());
    return buffer;
}

Status PulseOutputStream::enqueue(OutputBuffer* buffer) {
    MainloopLock lock(connection_->loop());
    if (buffer == nullptr || !owns(buffer) || buffer->byteSize > buffer->capacityBytes) {
        return pulseError(PA_ERR_INVALID);
    }
    if (isQueued(buffer)) {
        return pulseError(PA_ERR_EXIST);
    }
    pending_.push_back(buffer);
    if (running_) {
        exchangeBuffers();
    }
    return {};
}

Status PulseOutputStream::start() {
    MainloopLock lock(connection_->loop());
    return pulseStatus(startLocked());
}

int PulseOutputStream::startLocked() {
    if (running_ && isAlive()) {
        return 0;
    }
    if (!isAlive() || context_.get() != connection_->readyContext()) {
        if (int status = connectStream(); status != 0) {
            return status;
        }
    }
    if (relaxed_) {
        const pa_buffer_attr playing = bufferAttributes(Latency::Playing);
        if (int status = connection_->waitForOperation(
                pa_stream_set_buffer_attr(stream_.get(), &playing, nullptr, nullptr));
            status != 0) {
            return status;
        }
        relaxed_ = false;
    }
    running_ = true;
    exchangeBuffers();
    int status = connection_->waitForOperation(pa_stream_cork(stream_.get(), 0, nullptr, nullptr));
    if (status != 0) {
        running_ = false;
        return status;
    }
    // The server asks for more only once it has played a request's worth. pipewire-pulse
    // grants no request smaller than its minimum cycle (256 frames), more than a ring of
    // small buffers holds: it would wait for data forever while the ring waits for its ask.
    // The loop thread then hands the buffers back for refilling right away.
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_.get());
    if (granted != nullptr && queuedBytes() < granted->minreq) {
        scheduleExchange();
    }
    return 0;
}

size_t PulseOutputStream::queuedBytes() const {
    size_t bytes = 0;
    for (const OutputBuffer* buffer : pending_) {
        bytes += buffer->byteSize;
    }
    for (const OutputBuffer* buffer : inFlight_) {
        bytes += buffer->byteSize;
    }
    return bytes;
}

void PulseOutputStream::scheduleExchange() {
    if (exchangeEvent_ != nullptr) {
        return;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_->loop());
    timeval now{};
    pa_gettimeofday(&now);
    exchangeEvent_ = api->time_new(
        api, &now,
        [](pa_mainloop_api* loopApi, pa_time_event* event, const timeval*, void* self) {
            auto* stream = static_cast<PulseOutputStream*>(self);
            loopApi->time_free(event);
            stream->exchangeEvent_ = nullptr;
            stream->exchangeBuffers();
        },
        this);
}

void PulseOutputStream::cancelExchange() {
    if (exchangeEvent_ != nullptr) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_->loop());
        api->time_free(exchangeEvent_);
        exchangeEvent_ = nullptr;
    }
}

Status PulseOutputStream::stop() {
    MainloopLock lock(connection_->loop());
    running_ = false;
    int status = 0;
    if (isAlive()) {
        status = connection_->waitForOperation(pa_stream_cork(stream_.get(), 1, nullptr, nullptr));
        if (status == 0) {
            status =
                connection_->waitForOperation(pa_stream_flush(stream_.get(), nullptr, nullptr));
        }
        if (status == 0 && !relaxed_) {
            // A corked stream still holds the sink to its small latency, which keeps the
            // server waking up every few milliseconds; while stopped it asks for a large one.
            // The stream is stopped either way, so a refusal is no failure of the stop.
            const pa_buffer_attr relaxed = bufferAttributes(Latency::Stopped);
            relaxed_ = connection_->waitForOperation(pa_stream_set_buffer_attr(
                           stream_.get(), &relaxed, nullptr, nullptr)) == 0;
        }
    }
    if (!isAlive()) {
        // A stream the server dropped plays nothing: it is stopped. start() makes a new one.
        releaseStream();
        status = 0;
    } else if (status != 0) {
        resumeAfterFailedStop();
        return pulseError(status);
    }
    pending_.clear();
    inFlight_.clear();
    return {};
}

void PulseOutputStream::resumeAfterFailedStop() {
    // Half stopped, the stream would hand nothing back while its owner believes it plays.
    // Commands reach the server in order, so this uncork undoes a cork it carries out late.
    OperationHandle uncork(pa_stream_cork(stream_.get(), 0, nullptr, nullptr));
    running_ = true;
    exchangeBuffers();
}

void PulseOutputStream::setFailureCallback(FailureCallback callback) {
    MainloopLock lock(connection_->loop());
    onFailure_ = std::move(callback);
}

Status PulseOutputStream::setDevice(const std::string& uid) {
    MainloopLock lock(connection_->loop());
    if (!pa_threaded_mainloop_in_thread(connection_->loop()) && !sinkByName(*connection_, uid)) {
        return pulseError(connection_->readyContext() != nullptr ? PA_ERR_NOENTITY
                                                                 : connection_->lastError());
    }
    device_ = uid;
    if (!isAlive()) {
        return {};
    }
    const char* current = pa_stream_get_device_name(stream_.get());
    if (current != nullptr && uid == current) {
        return {};
    }
    // A bound stream cannot move: a new one is made on the new sink, and what the old one
    // still held is written to it again, so no buffer of the ring is lost.
    const bool wasRunning = running_;
    pending_.insert(pending_.begin(), inFlight_.begin(), inFlight_.end());
    releaseStream();
    return pulseStatus(wasRunning ? startLocked() : connectStream());
}

bool PulseOutputStream::isAlive() const {
    return stream_ && pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
}

uint32_t PulseOutputStream::bufferBytes() const {
    uint32_t bytes = slots_.empty() ? kFallbackBufferFrames * format_.bytesPerFrame
                                    : slots_.front()->buffer.capacityBytes;
    return std::max(format_.bytesPerFrame, bytes - bytes % format_.bytesPerFrame);
}

pa_buffer_attr PulseOutputStream::bufferAttributes(Latency latency) const {
    // While playing: three buffers in all, one requested at a time. With the latency
    // adjusted, the server splits the three between the sink and the stream's own queue.
    const uint32_t buffer = bufferBytes();
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = 3 * buffer;
    attributes.prebuf = buffer;
    attributes.minreq = buffer;
    attributes.fragsize = static_cast<uint32_t>(-1);
    if (latency == Latency::Stopped) {
        const auto relaxed = static_cast<uint32_t>(kStoppedLatencySeconds * format_.sampleRate) *
                             format_.bytesPerFrame;
        attributes.tlength = std::max(attributes.tlength, relaxed);
    }
    return attributes;
}

int PulseOutputStream::connectStream() {
    releaseStream();
    pa_context* context = connection_->readyContext();
    if (context == nullptr) {
        return connection_->lastError();
    }
    if (int status = validate(format_); status != 0) {
        return status;
    }
    pa_sample_spec spec = sampleSpecOf(format_);
    pa_channel_map map{};
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    ProplistHandle properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_NAME, "Keyboard sounds");
    pa_stream* stream =
        pa_stream_new_with_proplist(context, "Keyboard sounds", &spec, &map, properties.get());
    if (stream == nullptr) {
        return connection_->lastError();
    }
    stream_.reset(stream);
    context_ = connection_->currentContext();
    pa_stream_set_state_callback(stream, &PulseOutputStream::onStateChange, this);
    pa_stream_set_write_callback(stream, &PulseOutputStream::onWritable, this);

    const pa_buffer_attr attributes = bufferAttributes(Latency::Playing);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    const char* device = nullptr;
    if (!device_.empty()) {
        // Bound to a sink, the stream stays there: the server would otherwise move it to a
        // new default sink, also when the user chose this one. When the sink goes, the
        // stream ends and the engine rebuilds.
        device = device_.c_str();
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    }
    if (pa_stream_connect_playback(stream, device, &attributes, flags, nullptr, nullptr) < 0) {
        int status = connection_->lastError();
        releaseStream();
        return status;
    }
    bool settled = connection_->waitUntil([stream] {
        pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
        int status = settled ? connection_->lastError() : PA_ERR_TIMEOUT;
        releaseStream();
        return status;
    }
    established_ = true;
    return 0;
}

void PulseOutputStream::handOverToNextStream() {
    // A stream that goes away while it holds the sink to its small latency keeps doing so
    // for a moment, corked and silent, with no callbacks. A rebuild disposes of the stream
    // and then takes a few round trips to make the next one; without this the sink would
    // start a long block meanwhile, and on a sink that cannot rewind the new stream's first
    // sounds would wait for its end.
    if (!isAlive() || relaxed_) {
        return;
    }
    pa_stream* stream = stream_.release();
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    // On PipeWire only an uncorked stream holds the graph: it starves instead.
    if (!connection_->isPipeWire()) {
        OperationHandle cork(pa_stream_cork(stream, 1, nullptr, nullptr));
    }
    OperationHandle flush(pa_stream_flush(stream, nullptr, nullptr));
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_->loop());
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, kHandOverUsec);
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api* loopApi, pa_time_event* done, const timeval*, void* handedOver) {
            loopApi->time_set_destroy(done, nullptr);
            loopApi->time_free(done);
            StreamDeleter{}(static_cast<pa_stream*>(handedOver));
        },
        stream);
    if (event == nullptr) {
        StreamDeleter{}(stream);
        return;
    }
    // The loop may end first (the program quits): the stream is then only released.
    api->time_set_destroy(event, [](pa_mainloop_api*, pa_time_event*, void* handedOver) {
        pa_stream_unref(static_cast<pa_stream*>(handedOver));
    });
}

void PulseOutputStream::releaseStream() {
    cancelExchange();
    established_ = false;
    running_ = false;
    relaxed_ = false;
    stream_.reset();
    context_.reset();
    inFlight_.clear();
}

void PulseOutputStream::exchangeBuffers() {
    if (!running_ || !isAlive() || exchanging_) {
        return;
    }
    exchanging_ = true;
    const bool handBack = pa_threaded_mainloop_in_thread(connection_->loop()) != 0;
    // Each round writes one buffer or hands one back; the bound only matters if the
    // callback keeps enqueueing empty buffers.
    const size_t rounds = 4 * slots_.size() + 4;
    for (size_t round = 0; round < rounds; ++round) {
        const size_t writable = pa_stream_writable_size(stream_.get());
        if (writable == static_cast<size_t>(-1)) {
            break;
        }
        if (!pending_.empty()) {
            OutputBuffer* buffer = pending_.front();
            const size_t bytes = buffer->byteSize - buffer->byteSize % format_.bytesPerFrame;
            if (bytes > writable) {
                break;
            }
            if (bytes > 0 && pa_stream_write(stream_.get(), buffer->data, bytes, nullptr, 0,
                                             PA_SEEK_RELATIVE) < 0) {
                break;
            }
            pending_.erase(pending_.begin());
            inFlight_.push_back(buffer);
            continue;
        }
        // The server asks for another buffer's worth only once one has played. Buffers go
        // back only on the loop thread, the one the callback is promised to run on.
        if (handBack && !inFlight_.empty() &&
            writable >= std::max<size_t>(inFlight_.front()->byteSize, format_.bytesPerFrame)) {
            OutputBuffer* buffer = inFlight_.front();
            inFlight_.erase(inFlight_.begin());
            callback_(*this, *buffer);
            continue;
        }
        break;
    }
    exchanging_ = false;
}

bool PulseOutputStream::owns(const OutputBuffer* buffer) const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [buffer](const auto& slot) { return &slot->buffer == buffer; });
}

bool PulseOutputStream::isQueued(const OutputBuffer* buffer) const {
    return std::find(pending_.begin(), pending_.end(), buffer) != pending_.end() ||
           std::find(inFlight_.begin(), inFlight_.end(), buffer) != inFlight_.end();
}

void PulseOutputStream::onWritable(pa_stream*, size_t, void* self) {
    static_cast<PulseOutputStream*>(self)->exchangeBuffers();
}

void PulseOutputStream::onStateChange(pa_stream* stream, void* self) {
    auto* owner = static_cast<PulseOutputStream*>(self);
    owner->connection_->signal();
    // Only a stream that was ready has ended; a failed connection is start()'s status.
    if (!owner->established_ || PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        return;
    }
    owner->established_ = false;
    if (owner->onFailure_) {
        const int error = pa_context_errno(pa_stream_get_context(stream));
        owner->onFailure_(pulseError(error != 0 ? error : PA_ERR_UNKNOWN));
    }
}

}  // namespace clatterly::pulse
