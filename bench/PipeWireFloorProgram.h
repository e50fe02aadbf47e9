// The native latency floor on PipeWire: the same minimal program as FloorProgram.h (XInput 2
// raw key presses, the same click on every press) playing into one pw_stream instead of a
// libpulse stream, so the figures show what pipewire-pulse adds between a libpulse client
// and the graph. The stream asks the graph for `latencyFrames` at 48 kHz (node.latency) and
// is fed from its real-time process callback. It connects to the PipeWire daemon the
// environment names (PIPEWIRE_REMOTE / PIPEWIRE_RUNTIME_DIR, set by the test fixture).
#pragma once

#include "FloorProgram.h"
#include "platform/linux/x11/XcbConnection.h"
#include "support/NativeTestStream.h"

#include <pipewire/pipewire.h>
#include <poll.h>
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
        const std::string latency = std::to_string(latencyFrames) + "/" + std::to_string(kRate);
        pw_properties* properties =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                              PW_KEY_MEDIA_ROLE, "Game", PW_KEY_NODE_LATENCY, latency.c_str(),
                              PW_KEY_TARGET_OBJECT, sink.c_str(), nullptr);
        stream_ = std::make_unique<test::NativeTestStream>(
            "pw-floor", "Clatterly native floor", PW_DIRECTION_OUTPUT, properties,
            PW_STREAM_STATE_STREAMING, [this](pw_stream* stream) { play(stream); });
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
        stream_.reset();
    }

    PipeWireFloorProgram(const PipeWireFloorProgram&) = delete;
    PipeWireFloorProgram& operator=(const PipeWireFloorProgram&) = delete;

  private:
    void readKeys() { triggerOnRawKeyPresses(*x_, stopping_, source_); }

    // On the graph's real-time thread: one quantum (or what the graph asks for) of click.
    void play(pw_stream* stream) {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        if (buffer == nullptr) {
            return;
        }
        spa_data& data = buffer->buffer->datas[0];
        if (data.data == nullptr) {
            pw_stream_queue_buffer(stream, buffer);
            return;
        }
        constexpr uint32_t stride = 2 * sizeof(float);
        uint32_t frames = data.maxsize / stride;
        if (buffer->requested > 0) {
            frames = std::min(frames, static_cast<uint32_t>(buffer->requested));
        }
        source_.fill(static_cast<float*>(data.data), size_t{frames} * 2);
        data.chunk->offset = 0;
        data.chunk->stride = stride;
        data.chunk->size = frames * stride;
        pw_stream_queue_buffer(stream, buffer);
    }

    std::unique_ptr<XcbConnection> x_;
    ClickSource source_;
    std::unique_ptr<test::NativeTestStream> stream_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

}  // namespace clatterly::bench
