// A native PipeWire stream for the test tools (the probe, the floor player): 48 kHz stereo
// float on a real-time client, as Clatterly's own native stream is, linked on construction.
#pragma once

#include "platform/linux/pipewire/PipeWireClient.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace clatterly::test {

class NativeTestStream {
  public:
    static constexpr uint32_t kRate = 48000;
    // Runs on the graph's real-time thread once per cycle.
    using Process = std::function<void(pw_stream*)>;

    // Takes `properties`. Returns once the stream reached `linkedAt` (PAUSED: linked;
    // STREAMING: the graph runs it); throws with the server's reason otherwise.
    NativeTestStream(const char* threadName, const char* name, pw_direction direction,
                     pw_properties* properties, pw_stream_state linkedAt, Process process)
        : process_(std::move(process)),
          client_(std::make_unique<pipewire::PipeWireClient>(threadName)) {
        pipewire::PropertiesHandle owned(properties);
        loop_ = client_->loop();
        if (loop_ == nullptr) {
            throw std::runtime_error("cannot start the PipeWire loop");
        }
        pw_thread_loop_lock(loop_);
        stream_ = client_->createStream(name, std::move(owned), hook_, events_, this);
        if (!stream_) {
            pw_thread_loop_unlock(loop_);
            throw std::runtime_error("cannot create the pw_stream");
        }
        processed_ = stream_.get();
        uint8_t storage[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, storage, sizeof(storage));
        const spa_pod* parameters[] = {pipewire::PipeWireClient::floatFormat(builder, kRate, 2)};
        const auto flags = static_cast<pw_stream_flags>(
            PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
        pw_stream_connect(stream_.get(), direction, PW_ID_ANY, flags, parameters, 1);
        // A stream whose target never shows up stays connecting: give up after a while.
        for (int waits = 0; waits < 20 && state_ < linkedAt && state_ != PW_STREAM_STATE_ERROR;
             ++waits) {
            pw_thread_loop_timed_wait(loop_, 1);
        }
        const bool linked = state_ >= linkedAt;
        const std::string error = error_;
        pw_thread_loop_unlock(loop_);
        if (!linked) {
            close();
            throw std::runtime_error("the pw_stream did not start: " + error);
        }
    }

    ~NativeTestStream() { close(); }
    NativeTestStream(const NativeTestStream&) = delete;
    NativeTestStream& operator=(const NativeTestStream&) = delete;

  private:
    void close() {
        if (loop_ == nullptr) {
            return;
        }
        {
            pipewire::ThreadLoopLock lock(loop_);
            processed_ = nullptr;
            stream_.reset();
        }
        client_.reset();
        loop_ = nullptr;
    }

    static void onStateChanged(void* self, pw_stream_state, pw_stream_state state,
                               const char* error) {
        auto* stream = static_cast<NativeTestStream*>(self);
        stream->state_ = state;
        if (error != nullptr) {
            stream->error_ = error;
        }
        pw_thread_loop_signal(stream->loop_, false);
    }

    static void onProcess(void* self) {
        auto* stream = static_cast<NativeTestStream*>(self);
        if (pw_stream* processed = stream->processed_) {
            stream->process_(processed);
        }
    }

    const pw_stream_events events_ = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &NativeTestStream::onStateChanged;
        events.process = &NativeTestStream::onProcess;
        return events;
    }();
    Process process_;
    std::unique_ptr<pipewire::PipeWireClient> client_;
    pw_thread_loop* loop_ = nullptr;  // the client's
    spa_hook hook_{};
    pipewire::ConnectedStream stream_;
    // What the data thread processes: cleared before the stream is destroyed.
    std::atomic<pw_stream*> processed_{nullptr};
    pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;  // under the loop's lock
    std::string error_;
};

}  // namespace clatterly::test
