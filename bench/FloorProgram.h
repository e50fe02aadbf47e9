// The latency floor of the key-to-sound benchmarks: a minimal program of XInput 2 raw key
// presses straight into one libpulse stream with a 10 ms buffer, fed from its write
// callback, which plays a 10 ms click whose first sample is loud on every key press.
#pragma once

#include "platform/linux/pulse/PulseConnection.h"
#include "platform/linux/pulse/PulseHandles.h"
#include "platform/linux/x11/XcbConnection.h"

#include <poll.h>
#include <pulse/pulseaudio.h>
#include <xcb/xinput.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace clatterly::bench {

// Two threads meet here through one atomic flag: the reader thread drains X events and sets it,
// and the write callback on libpulse's mainloop thread takes it when it fills its next buffer.
// FloorProgram waits until its stream is ready before it selects key events and starts the reader.
// Teardown joins the reader first and then drops the stream under the mainloop lock. The click
// source and the two X functions know nothing of the output, so PipeWireFloorProgram reuses them.
class ClickSource {
  public:
    void trigger() { triggered_.store(true, std::memory_order_release); }
    void fill(float* samples, size_t count) {
        // Reading and clearing in one step keeps a press that lands during the fill for the next
        // buffer. Presses between two fills merge into one restart, and a press during a click
        // starts it over.
        if (triggered_.exchange(false, std::memory_order_acq_rel)) {
            position_ = 0;
        }
        // The count is in samples, not frames, and must be even because each step writes a stereo
        // pair.
        for (size_t i = 0; i < count; i += 2) {
            float value = 0;
            // 480 frames are 10 ms at 48 kHz. The position survives between calls, so a click can
            // span several buffers.
            if (position_ < 480) {
                state_ = state_ * 1664525u + 1013904223u;
                // The top 24 bits, which a float holds exactly, map to [-1, 1): 0 gives -1 and
                // 2^23 gives 0.
                const float noise = static_cast<float>(state_ >> 8) / (1u << 24) * 2 - 1;
                value = position_ == 0 ? 0.45f : 0.3f * noise;
                ++position_;
            }
            samples[i] = samples[i + 1] = value;
        }
    }

  private:
    std::atomic<bool> triggered_{false};
    // Past the click's end, so the output is silent until the first trigger.
    size_t position_ = SIZE_MAX;
    uint32_t state_ = 12345;
};

// Asks the X server for the raw key presses of every keyboard, on the root window.
inline void selectRawKeyPresses(XcbConnection& x) {
    // The request expects the mask words directly behind their header; the 1 in the header is the
    // mask's length in 32-bit words.
    struct {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    free(xcb_input_xi_query_version_reply(x.get(), xcb_input_xi_query_version(x.get(), 2, 2),
                                          nullptr));
    xcb_input_xi_select_events(x.get(), x.root(), 1, &selection.head);
    x.sync();
}

// Reads XInput 2 raw key presses (selected on the root window) until stopping is set, and
// triggers the click on each.
inline void triggerOnRawKeyPresses(XcbConnection& x, const std::atomic<bool>& stopping,
                                   ClickSource& source) {
    const uint8_t opcode = xcb_get_extension_data(x.get(), &xcb_input_id)->major_opcode;
    while (!stopping) {
        // Empties xcb's own queue before sleeping: events already read from the socket would not
        // wake poll.
        while (xcb_generic_event_t* event = xcb_poll_for_event(x.get())) {
            const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            // The mask drops the bit that marks events sent by other clients. Extensions share the
            // generic event type, so the opcode tells them apart.
            if ((event->response_type & 0x7F) == XCB_GE_GENERIC && generic->extension == opcode &&
                generic->event_type == XCB_INPUT_RAW_KEY_PRESS) {
                source.trigger();
            }
            free(event);
        }
        pollfd pfd{x.fd(), POLLIN, 0};
        // A key press ends the wait at once; the 50 ms limit bounds how long a stop goes
        // unnoticed.
        poll(&pfd, 1, 50);
    }
}

class FloorProgram {
  public:
    FloorProgram(const std::string& display, const std::string& sink, uint32_t rate = 48000)
        : connection_("Clatterly latency floor"), x_(XcbConnection::open(display)) {
        pulse::MainloopLock lock(connection_.loop());
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 2};
        stream_.reset(pa_stream_new(connection_.readyContext(), "floor", &spec, nullptr));
        pa_stream_set_write_callback(stream_.get(), &FloorProgram::onWrite, this);
        pa_stream_set_state_callback(
            stream_.get(),
            [](pa_stream*, void* self) { static_cast<FloorProgram*>(self)->connection_.signal(); },
            this);
        pa_buffer_attr attributes{};
        attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize =
            static_cast<uint32_t>(-1);
        // At 48 kHz this is 480 frames of 8 bytes, 3840 bytes. PA_STREAM_ADJUST_LATENCY makes it
        // the target for the whole path, sink included.
        attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
        pa_stream_connect_playback(stream_.get(), sink.c_str(), &attributes,
                                   PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
        connection_.waitUntil(
            [this] { return pa_stream_get_state(stream_.get()) == PA_STREAM_READY; });

        selectRawKeyPresses(*x_);
        reader_ = std::thread([this] { readKeys(); });
    }

    ~FloorProgram() {
        stopping_ = true;
        reader_.join();
        pulse::MainloopLock lock(connection_.loop());
        stream_.reset();
    }

  private:
    void readKeys() { triggerOnRawKeyPresses(*x_, stopping_, source_); }

    static void onWrite(pa_stream* stream, size_t bytes, void* self) {
        auto* program = static_cast<FloorProgram*>(self);
        void* data = nullptr;
        if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr) {
            return;
        }
        // Keeps whole stereo frames: 3846 bytes become 3840.
        bytes -= bytes % 8;
        program->source_.fill(static_cast<float*>(data), bytes / sizeof(float));
        pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
    }

    pulse::PulseConnection connection_;
    pulse::StreamHandle stream_;
    std::unique_ptr<XcbConnection> x_;
    ClickSource source_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

}  // namespace clatterly::bench
