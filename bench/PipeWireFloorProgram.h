// The native latency floor on PipeWire: the same minimal program as FloorProgram.h (XInput 2
// raw key presses, the same click on every press) playing into one pw_stream instead of a
// libpulse stream, so the figures show what pipewire-pulse adds between a libpulse client
// and the graph. The stream asks the graph for `latencyFrames` at 48 kHz (node.latency) and
// is fed from its real-time process callback. It connects to the PipeWire daemon the
// environment names (PIPEWIRE_REMOTE / PIPEWIRE_RUNTIME_DIR, set by the test fixture).
#pragma once

#include "FloorProgram.h"
#include "platform/linux/pipewire/PipeWireClient.h"
#include "platform/linux/x11/XcbConnection.h"

#include <pipewire/pipewire.h>
#include <poll.h>
#include <spa/param/audio/format-utils.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace clatterly::bench {

class PipeWireFloorProgram {
  public:
    static constexpr uint32_t kRate = 48000;

    // `sink` is the node name of the sink to play to (a null sink's sink_name). With an
    // empty `display` it hears no keys and only plays silence: another player holding the
    // graph at its latency.
    PipeWireFloorProgram(const std::string& display, const std::string& sink,
                         uint32_t latencyFrames) {
        if (!display.empty()) {
            x_ = XcbConnection::open(display);
            if (!x_) {
                throw std::runtime_error("no X server at " + display);
            }
        }
        client_ = std::make_unique<pipewire::PipeWireClient>("pw-floor");
        loop_ = client_->loop();
        if (loop_ == nullptr) {
            throw std::runtime_error("cannot start the PipeWire loop");
        }
        const std::string latency = std::to_string(latencyFrames) + "/" + std::to_string(kRate);
        pw_thread_loop_lock(loop_);
        pw_properties* properties =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                              PW_KEY_MEDIA_ROLE, "Game", PW_KEY_NODE_LATENCY, latency.c_str(),
                              PW_KEY_TARGET_OBJECT, sink.c_str(), nullptr);
        stream_ = client_->createStream("Clatterly native floor", properties, hook_, events_, this);
        if (stream_ == nullptr) {
            pw_thread_loop_unlock(loop_);
            throw std::runtime_error("cannot create the pw_stream");
        }
        uint8_t storage[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, storage, sizeof(storage));
        const spa_pod* parameters[] = {pipewire::PipeWireClient::floatFormat(builder, kRate, 2)};
        const auto flags = static_cast<pw_stream_flags>(
            PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
        pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, parameters, 1);
        // A stream whose target never shows up stays paused: give up after a while.
        for (int waits = 0;
             waits < 20 && state_ != PW_STREAM_STATE_STREAMING && state_ != PW_STREAM_STATE_ERROR;
             ++waits) {
            pw_thread_loop_timed_wait(loop_, 1);
        }
        const bool streaming = state_ == PW_STREAM_STATE_STREAMING;
        pw_thread_loop_unlock(loop_);
        if (!streaming) {
            close();
            throw std::runtime_error("the pw_stream did not start: " + error_);
        }
        if (!x_) {
            return;
        }

        selectRawKeyPresses(*x_);
        reader_ = std::thread([this] { readKeys(); });
    }

    ~PipeWireFloorProgram() {
        stopping_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        close();
    }

    PipeWireFloorProgram(const PipeWireFloorProgram&) = delete;
    PipeWireFloorProgram& operator=(const PipeWireFloorProgram&) = delete;

  private:
    void close() {
        if (loop_ == nullptr) {
            return;
        }
        pw_thread_loop_lock(loop_);
        client_->destroyStream(stream_);
        stream_ = nullptr;
        pw_thread_loop_unlock(loop_);
        client_.reset();
        loop_ = nullptr;
    }

    void readKeys() { triggerOnRawKeyPresses(*x_, stopping_, source_); }

    static void onStateChanged(void* self, pw_stream_state, pw_stream_state state,
                               const char* error) {
        auto* program = static_cast<PipeWireFloorProgram*>(self);
        program->state_ = state;
        if (error != nullptr) {
            program->error_ = error;
        }
        pw_thread_loop_signal(program->loop_, false);
    }

    // On the graph's real-time thread: one quantum (or what the graph asks for) of click.
    static void onProcess(void* self) {
        auto* program = static_cast<PipeWireFloorProgram*>(self);
        pw_buffer* buffer = pw_stream_dequeue_buffer(program->stream_);
        if (buffer == nullptr) {
            return;
        }
        spa_data& data = buffer->buffer->datas[0];
        if (data.data == nullptr) {
            pw_stream_queue_buffer(program->stream_, buffer);
            return;
        }
        constexpr uint32_t stride = 2 * sizeof(float);
        uint32_t frames = data.maxsize / stride;
        if (buffer->requested > 0) {
            frames = std::min(frames, static_cast<uint32_t>(buffer->requested));
        }
        program->source_.fill(static_cast<float*>(data.data), size_t{frames} * 2);
        data.chunk->offset = 0;
        data.chunk->stride = stride;
        data.chunk->size = frames * stride;
        pw_stream_queue_buffer(program->stream_, buffer);
    }

    const pw_stream_events events_ = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &PipeWireFloorProgram::onStateChanged;
        events.process = &PipeWireFloorProgram::onProcess;
        return events;
    }();
    std::unique_ptr<XcbConnection> x_;
    std::unique_ptr<pipewire::PipeWireClient> client_;
    pw_thread_loop* loop_ = nullptr;  // the client's
    spa_hook hook_{};
    pw_stream* stream_ = nullptr;
    pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;  // under the loop's lock
    std::string error_;
    ClickSource source_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

}  // namespace clatterly::bench
