#include "platform/linux/pipewire/PipeWireOutputStream.h"

#include "support/ClickFeeder.h"
#include "support/PulseServer.h"
#include "support/StatusCode.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace clatterly::test {
namespace {

using namespace std::chrono_literals;
using pipewire::PipeWireOutputStream;

// The ring changes hands between the calling threads and the graph's data thread many times
// a second while the stream plays: stops and restarts, priming, buffers allocated and
// enqueued from outside the callback, moves to another sink. Under ThreadSanitizer a
// hand-over that lets both sides touch the ring at once shows as a race; in any build a
// callback after stop() returned, or with a buffer the stream does not own, is a failure.
TEST(PipeWireOutputStreamStressTest, RingChangesHandsWhileItPlays) {
    PulseServer server({{"A", "Speakers"}, {"B", "Other"}}, SoundServerKind::PipeWire);
    // Every buffer allocated, written before the stream can hand it back.
    std::array<std::atomic<OutputBuffer*>, 16> owned{};
    size_t ownedCount = 0;
    std::atomic<bool> stopped{true};
    std::atomic<int> callbacks{0};
    std::atomic<int> callbacksWhileStopped{0};
    std::atomic<int> strangers{0};
    auto render = [&](OutputStream& stream, OutputBuffer& buffer) {
        if (std::none_of(owned.begin(), owned.end(), [&](const auto& b) { return b == &buffer; })) {
            ++strangers;
        }
        std::fill_n(buffer.data, buffer.capacityBytes / sizeof(float), 0.0f);
        buffer.byteSize = buffer.capacityBytes;
        // A long callback (a fifth of the cycle) leaves the calling thread time to meet it.
        std::this_thread::sleep_for(1ms);
        ++callbacks;
        stream.enqueue(&buffer);
        // Looked at last: stop() must also wait for a callback in progress.
        if (stopped) {
            ++callbacksWhileStopped;
        }
    };
    StreamFormat format;
    format.sampleRate = 48000;
    PipeWireOutputStream stream("Clatterly stress test", format, render);
    const auto allocate = [&] {
        auto allocated = stream.allocateBuffer(256 * 8);
        ASSERT_EQ(statusCode(allocated), 0);
        OutputBuffer* buffer = *allocated;
        std::fill_n(buffer->data, buffer->capacityBytes / sizeof(float), 0.0f);
        buffer->byteSize = buffer->capacityBytes;
        owned[ownedCount++] = buffer;
    };
    for (int i = 0; i < 3; ++i) {
        allocate();
    }
    ASSERT_EQ(statusCode(stream.setDevice("A")), 0);

    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        for (size_t i = 0; i < ownedCount; ++i) {
            const int status = statusCode(stream.enqueue(owned[i]));
            ASSERT_TRUE(status == 0 || status == EEXIST) << status;
        }
        stopped = false;
        ASSERT_EQ(statusCode(stream.start()), 0);
        const int before = callbacks;
        ASSERT_TRUE(waitUntil([&] { return callbacks >= before + 2; }));
        // While it plays: an enqueue from outside (the buffer is queued already or in the
        // callback's hands) and, now and then, a new buffer or another sink.
        const int status =
            statusCode(stream.enqueue(owned[static_cast<size_t>(round) % ownedCount]));
        EXPECT_TRUE(status == 0 || status == EEXIST) << status;
        if (round % 8 == 3) {
            allocate();
        }
        if (round % 5 == 4) {
            ASSERT_EQ(statusCode(stream.setDevice(round % 10 == 4 ? "B" : "A")), 0);
            const int moved = callbacks;
            ASSERT_TRUE(waitUntil([&] { return callbacks >= moved + 2; }));
        }
        ASSERT_EQ(statusCode(stream.stop()), 0);
        stopped = true;
    }
    EXPECT_EQ(callbacksWhileStopped, 0);
    EXPECT_EQ(strangers, 0);
}

}  // namespace
}  // namespace clatterly::test
