#include "platform/linux/pipewire/PipeWireOutputStream.h"

#include "platform/linux/pipewire/PipeWireClient.h"
#include "platform/linux/pipewire/PipeWireError.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace clatterly::pipewire {

struct StreamListener {
    spa_hook hook{};
    pw_stream_events events{};
};

namespace {

// Until buffers are allocated, a stream is sized as for the largest latency mode.
constexpr uint32_t kFallbackBufferFrames = 1024;
// How long a connection may take to link the stream.
constexpr auto kConnectTimeout = std::chrono::seconds(3);

// What the data thread shares with the others must not hide a lock of its own.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<pw_stream*>::is_always_lock_free);
static_assert(std::atomic<std::thread::id>::is_always_lock_free);

}  // namespace

PipeWireOutputStream::PipeWireOutputStream(std::string applicationName, const StreamFormat& format,
                                           Callback callback, DeviceCheck deviceExists)
    : applicationName_(std::move(applicationName)),
      format_(format),
      callback_(std::move(callback)),
      deviceExists_(std::move(deviceExists)),
      client_(std::make_unique<PipeWireClient>("pipewire-out")),
      loop_(client_->loop()) {}

PipeWireOutputStream::~PipeWireOutputStream() {
    if (loop_ == nullptr) {
        return;
    }
    ThreadLoopLock lock(loop_);
    releaseStream();
}

int PipeWireOutputStream::validate(const StreamFormat& format) {
    if (format.channels == 0 || format.channels > SPA_AUDIO_MAX_CHANNELS ||
        format.bitsPerChannel != 32 || format.bytesPerFrame != format.channels * sizeof(float) ||
        !std::isfinite(format.sampleRate) || format.sampleRate < 1 || format.sampleRate > 768000) {
        return EINVAL;
    }
    return 0;
}

Result<OutputBuffer*> PipeWireOutputStream::allocateBuffer(uint32_t capacityBytes) {
    OutputBuffer* buffer = nullptr;
    if (const int status = allocate(capacityBytes, &buffer); status != 0) {
        return pipeWireError(status);
    }
    return buffer;
}

Status PipeWireOutputStream::enqueue(OutputBuffer* buffer) {
    // On the data thread: a success allocates nothing.
    return pipeWireStatus(enqueueBuffer(buffer));
}

Status PipeWireOutputStream::start() {
    return pipeWireStatus(startStream());
}

Status PipeWireOutputStream::stop() {
    return pipeWireStatus(stopStream());
}

Status PipeWireOutputStream::setDevice(const std::string& uid) {
    return pipeWireStatus(moveToDevice(uid));
}

int PipeWireOutputStream::allocate(uint32_t capacityBytes, OutputBuffer** buffer) {
    if (buffer == nullptr || capacityBytes == 0 || capacityBytes % sizeof(float) != 0) {
        return EINVAL;
    }
    auto slot = std::make_unique<Slot>();
    slot->memory = std::make_unique<float[]>(capacityBytes / sizeof(float));
    slot->buffer.data = slot->memory.get();
    slot->buffer.capacityBytes = capacityBytes;
    std::lock_guard control(controlLock_);
    closeRing();
    *buffer = &slot->buffer;
    slots_.push_back(std::move(slot));
    // Room for every buffer and for the rest of the largest, so the render path never
    // allocates.
    queued_.reserve(slots_.size());
    carry_.resize(std::max<size_t>(carry_.size(), capacityBytes / sizeof(float)));
    if (started_) {
        openRing();
    }
    return 0;
}

int PipeWireOutputStream::enqueueBuffer(OutputBuffer* buffer) {
    if (renderingThread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        const int status = enqueueToRing(buffer);
        if (status == 0) {
            rendered_ = buffer;
        }
        return status;
    }
    // From elsewhere: priming while stopped, as a rule.
    std::lock_guard control(controlLock_);
    closeRing();
    const int status = enqueueToRing(buffer);
    if (started_) {
        openRing();
    }
    return status;
}

int PipeWireOutputStream::enqueueToRing(OutputBuffer* buffer) {
    const bool owned = std::any_of(slots_.begin(), slots_.end(),
                                   [buffer](const auto& slot) { return &slot->buffer == buffer; });
    if (buffer == nullptr || !owned || buffer->byteSize > buffer->capacityBytes) {
        return EINVAL;
    }
    if (std::find(queued_.begin(), queued_.end(), buffer) != queued_.end()) {
        return EEXIST;
    }
    queued_.push_back(buffer);
    return 0;
}

void PipeWireOutputStream::closeRing() {
    ringOpen_.store(false);
    while (ringInUse_.load()) {
        std::this_thread::yield();
    }
}

void PipeWireOutputStream::openRing() {
    ringOpen_.store(true);
}

int PipeWireOutputStream::startStream() {
    if (loop_ == nullptr) {
        return ENOMEM;
    }
    std::lock_guard control(controlLock_);
    ThreadLoopLock lock(loop_);
    if (!isAlive()) {
        if (int status = connectStream(); status != 0) {
            return status;
        }
    }
    closeRing();
    carrySamples_ = 0;
    started_ = true;
    openRing();
    if (int result = pw_stream_set_active(stream_.get(), true); result < 0) {
        closeRing();
        started_ = false;
        return -result;
    }
    announceLatency();
    return 0;
}

void PipeWireOutputStream::announceLatency() {
    // A node coming back to life does not bring a running graph (another player holding it
    // at a long cycle) down to its latency at once; a changed node.latency does. The same
    // latency as an equal fraction the graph has not seen yet makes it recompute its cycle
    // now (in the six-key benchmark with another player at 2048 frames, the sounds after
    // the pause came 33 ms after their keys instead of 57 ms).
    latencyScale_ = latencyScale_ == 1 ? 2 : 1;
    const auto rate = static_cast<uint32_t>(std::lround(format_.sampleRate));
    const std::string latency =
        std::to_string(bufferFrames() * latencyScale_) + "/" + std::to_string(rate * latencyScale_);
    const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, latency.c_str())};
    const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
    pw_stream_update_properties(stream_.get(), &dict);
}

int PipeWireOutputStream::stopStream() {
    if (loop_ == nullptr) {
        return 0;
    }
    std::lock_guard control(controlLock_);
    {
        ThreadLoopLock lock(loop_);
        if (isAlive()) {
            // Paused, the node leaves the graph's schedule: the sink may rest and the graph's
            // cycle is no longer held to this stream's latency.
            if (int result = pw_stream_set_active(stream_.get(), false); result < 0) {
                return -result;
            }
        } else {
            // A stream that ended plays nothing: it is stopped. start() makes a new one.
            releaseStream();
        }
    }
    // Waits for a cycle in progress; later cycles find the ring closed.
    closeRing();
    started_ = false;
    queued_.clear();
    carrySamples_ = 0;
    return 0;
}

int PipeWireOutputStream::moveToDevice(const std::string& uid) {
    if (deviceExists_ && !deviceExists_(uid)) {
        return ENOENT;
    }
    if (loop_ == nullptr) {
        return ENOMEM;
    }
    std::lock_guard control(controlLock_);
    ThreadLoopLock lock(loop_);
    device_ = uid;
    if (!isAlive() || linkedDevice_ == uid) {
        return 0;
    }
    // A bound stream does not move: a new one is linked to the new sink. The ring stays as
    // it is (one stream's cycles end before the next one's begin), so the new stream goes on
    // where the old one stopped.
    releaseStream();
    if (int status = connectStream(); status != 0) {
        return status;
    }
    if (started_) {
        if (int result = pw_stream_set_active(stream_.get(), true); result < 0) {
            return -result;
        }
    }
    return 0;
}

void PipeWireOutputStream::setFailureCallback(FailureCallback callback) {
    if (loop_ == nullptr) {
        onFailure_ = std::move(callback);
        return;
    }
    ThreadLoopLock lock(loop_);
    onFailure_ = std::move(callback);
}

bool PipeWireOutputStream::isAlive() const {
    return stream_ && !ended_ && state_ != PW_STREAM_STATE_ERROR &&
           state_ != PW_STREAM_STATE_UNCONNECTED;
}

uint32_t PipeWireOutputStream::bufferFrames() const {
    const uint32_t bytes = slots_.empty() ? kFallbackBufferFrames * format_.bytesPerFrame
                                          : slots_.front()->buffer.capacityBytes;
    return std::max<uint32_t>(1, bytes / format_.bytesPerFrame);
}

int PipeWireOutputStream::connectStream() {
    releaseStream();
    if (int status = validate(format_); status != 0) {
        return status;
    }
    const auto rate = static_cast<uint32_t>(std::lround(format_.sampleRate));
    const std::string latency = std::to_string(bufferFrames()) + "/" + std::to_string(rate);
    PropertiesHandle properties(pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_NAME,
        "Keyboard sounds", PW_KEY_APP_NAME, applicationName_.c_str(), PW_KEY_NODE_NAME,
        applicationName_.c_str(), PW_KEY_NODE_LATENCY, latency.c_str(), nullptr));
    if (!device_.empty()) {
        pw_properties_set(properties.get(), PW_KEY_TARGET_OBJECT, device_.c_str());
    }

    listener_ = std::make_unique<StreamListener>();
    listener_->events.version = PW_VERSION_STREAM_EVENTS;
    listener_->events.state_changed = [](void* self, pw_stream_state, pw_stream_state state,
                                         const char* error) {
        static_cast<PipeWireOutputStream*>(self)->onStateChanged(state, error);
    };
    listener_->events.process = [](void* self) {
        static_cast<PipeWireOutputStream*>(self)->onProcess();
    };
    stream_ = client_->createStream("Keyboard sounds", std::move(properties), listener_->hook,
                                    listener_->events, this);
    if (!stream_) {
        const int status = errno;
        listener_.reset();
        return status;
    }
    processed_.store(stream_.get());
    state_ = PW_STREAM_STATE_UNCONNECTED;
    error_.clear();
    ended_ = false;

    uint8_t storage[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, storage, sizeof(storage));
    const spa_pod* parameters[] = {PipeWireClient::floatFormat(builder, rate, format_.channels)};
    // Started inactive: it links now and plays from start(). Bound to a sink, it stays there
    // (without the flag the session manager would move it to another sink when that one goes).
    auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_INACTIVE |
                                     PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (!device_.empty()) {
        flags = static_cast<pw_stream_flags>(flags | PW_STREAM_FLAG_DONT_RECONNECT);
    }
    if (int result =
            pw_stream_connect(stream_.get(), PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, parameters, 1);
        result < 0) {
        releaseStream();
        return -result;
    }
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    while (state_ != PW_STREAM_STATE_PAUSED && state_ != PW_STREAM_STATE_STREAMING &&
           state_ != PW_STREAM_STATE_ERROR && !ended_ &&
           std::chrono::steady_clock::now() < deadline) {
        pw_thread_loop_timed_wait(loop_, 1);
    }
    if (state_ != PW_STREAM_STATE_PAUSED && state_ != PW_STREAM_STATE_STREAMING) {
        const bool timedOut = state_ != PW_STREAM_STATE_ERROR && !ended_;
        releaseStream();
        return timedOut ? ETIMEDOUT : ECONNREFUSED;
    }
    linkedDevice_ = device_;
    established_ = true;
    return 0;
}

void PipeWireOutputStream::releaseStream() {
    established_ = false;
    processed_.store(nullptr);
    // Destroying the stream takes it off the graph's thread: no cycle runs after this.
    stream_.reset();
    listener_.reset();
    linkedDevice_.clear();
    state_ = PW_STREAM_STATE_UNCONNECTED;
    ended_ = false;
}

void PipeWireOutputStream::onStateChanged(int state, const char* error) {
    state_ = state;
    if (error != nullptr) {
        error_ = error;
    }
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        ended_ = true;
        // Only a stream that was linked has ended; a failed connection is start()'s status.
        reportEnd(state == PW_STREAM_STATE_ERROR ? EIO : EPIPE);
    }
    pw_thread_loop_signal(loop_, false);
}

void PipeWireOutputStream::reportEnd(int status) {
    if (!established_) {
        return;
    }
    established_ = false;
    if (onFailure_) {
        onFailure_(pipeWireError(status, error_));
    }
}

void PipeWireOutputStream::onProcess() {
    pw_stream* stream = processed_.load(std::memory_order_acquire);
    if (stream == nullptr) {
        return;
    }
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (buffer == nullptr) {
        return;
    }
    spa_data& data = buffer->buffer->datas[0];
    if (data.data == nullptr) {
        pw_stream_queue_buffer(stream, buffer);
        return;
    }
    const uint32_t stride = format_.bytesPerFrame;
    uint32_t frames = data.maxsize / stride;
    if (buffer->requested > 0) {
        frames = std::min<uint32_t>(frames, static_cast<uint32_t>(buffer->requested));
    }
    render(static_cast<float*>(data.data), frames);
    data.chunk->offset = 0;
    data.chunk->stride = static_cast<int32_t>(stride);
    data.chunk->size = frames * stride;
    pw_stream_queue_buffer(stream, buffer);
}

void PipeWireOutputStream::render(float* out, uint32_t frames) {
    const size_t wanted = size_t{frames} * format_.channels;
    size_t filled = 0;
    ringInUse_.store(true);
    if (ringOpen_.load()) {
        const size_t carried = std::min(carrySamples_, wanted);
        std::copy_n(carry_.data() + carryOffset_, carried, out);
        carryOffset_ += carried;
        carrySamples_ -= carried;
        filled = carried;
        renderingThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        // Each round renders one buffer; the bound only matters if the callback keeps
        // enqueueing empty ones.
        for (size_t round = 0; filled < wanted && round < 4 * slots_.size() + 4; ++round) {
            if (queued_.empty()) {
                break;
            }
            OutputBuffer* next = queued_.front();
            queued_.erase(queued_.begin());
            rendered_ = nullptr;
            callback_(*this, *next);
            if (rendered_ == nullptr) {
                break;  // the callback kept the buffer: nothing to play
            }
            const size_t samples =
                rendered_->byteSize / format_.bytesPerFrame * size_t{format_.channels};
            const size_t used = std::min(samples, wanted - filled);
            std::copy_n(rendered_->data, used, out + filled);
            filled += used;
            carryOffset_ = 0;
            carrySamples_ = samples - used;
            std::copy_n(rendered_->data + used, carrySamples_, carry_.data());
        }
        renderingThread_.store(std::thread::id(), std::memory_order_relaxed);
    }
    ringInUse_.store(false);
    std::fill(out + filled, out + wanted, 0.0f);
}

}  // namespace clatterly::pipewire
