/*
 * Feeds hand-made input_event records through pipes to an EvdevReader and checks the InputEvents
 * that come out. The fixture puts two taps on one chain, one for keys and one for mouse buttons,
 * and each tap fills its own Collector. A test writes records to a pipe's write end, waits until
 * enough events have come, then checks their order and fields. Events arrive on the reader's
 * thread, so tests look at them only through the locked copy that waitFor returns.
 */
#include "platform/linux/InputTapChain.h"
#include "platform/linux/evdev/EvdevReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace clatterly {
namespace {

namespace Type = InputEventType;
namespace Flags = InputEventFlags;

constexpr uint64_t kKeyMask = inputEventMaskBit(Type::keyDown) | inputEventMaskBit(Type::keyUp) |
                              inputEventMaskBit(Type::flagsChanged) |
                              inputEventMaskBit(Type::systemDefined);
// 0x1E sets bits 1 to 4, and otherMouseDown is added by name. The button test needs left and right
// presses and releases and a middle press to get through this mask.
constexpr uint64_t kMouseMask = 0x1E | inputEventMaskBit(Type::otherMouseDown);

// Collects what a tap receives on the reader thread.
class Collector {
  public:
    TapDisposition operator()(const InputEvent& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        condition_.notify_all();
        return TapDisposition::Pass;
    }

    // Waits (generously; only a broken reader takes long) until `count` events have come.
    std::vector<InputEvent> waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        // A timeout is not reported: the copy returned then holds fewer than `count` events, and
        // it may also hold more. Callers therefore assert the size before they index into it.
        condition_.wait_for(lock, std::chrono::seconds(10),
                            [&] { return events_.size() >= count; });
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<InputEvent> events_;
};

input_event record(uint16_t type, uint16_t code, int32_t value, long sec = 0, long usec = 0) {
    input_event r{};
    r.input_event_sec = sec;
    r.input_event_usec = usec;
    r.type = type;
    r.code = code;
    r.value = value;
    return r;
}

input_event key(uint16_t code, int32_t value, long sec = 0, long usec = 0) {
    return record(EV_KEY, code, value, sec, usec);
}
input_event syn(uint16_t code = SYN_REPORT) {
    return record(EV_SYN, code, 0);
}

struct EvdevReaderTest : ::testing::Test {
    std::shared_ptr<InputTapChain> chain;
    std::unique_ptr<EvdevReader> reader;
    Collector keys;
    Collector buttons;
    std::unique_ptr<InputTap> keyTap;
    std::unique_ptr<InputTap> buttonTap;

    void SetUp() override {
        // The chain exists before the reader does, so a wake-up may find the pointer still null.
        chain = InputTapChain::create([this] {
            if (reader) {
                reader->wake();
            }
        });
        reader = std::make_unique<EvdevReader>(chain, std::filesystem::path());
        // Passed by reference, because a Collector holds a mutex and cannot be copied, and the
        // tests read this very object.
        keyTap = chain->add(kKeyMask, TapOptions::Default, std::ref(keys));
        buttonTap = chain->add(kMouseMask, TapOptions::ListenOnly, std::ref(buttons));
    }

    void TearDown() override {
        // The taps go before the reader. The collectors they refer to are members of the fixture
        // and outlive both.
        keyTap.reset();
        buttonTap.reset();
        reader.reset();
    }

    // A pipe read by the reader as if it were a keyboard and mouse; returns the write end.
    int addPipe() {
        int fds[2];
        // EXPECT, since a gtest ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        // The reader's device takes over the read end; the write end stays with the test, which
        // must close it.
        reader->addDevice(EvdevDevice::fromDescriptor(UniqueFd(fds[0]), true, true, "pipe"));
        return fds[1];
    }

    static void write(int fd, const std::vector<input_event>& records) {
        const auto bytes = records.size() * sizeof(input_event);
        ASSERT_EQ(::write(fd, records.data(), bytes), static_cast<ssize_t>(bytes));
    }
};

TEST_F(EvdevReaderTest, DecodesRecordsWithTheirTimes) {
    const int fd = addPipe();
    // Shift down, A down, A repeated, A up, shift up and volume up make the six events; the
    // SYN_REPORT records between them add none.
    write(fd, {key(KEY_LEFTSHIFT, 1, 12, 345000), syn(), key(KEY_A, 1, 12, 350500), syn(),
               key(KEY_A, 2, 12, 400000), syn(), key(KEY_A, 0, 12, 450000),
               key(KEY_LEFTSHIFT, 0, 12, 460000), syn(), key(KEY_VOLUMEUP, 1, 13, 0), syn(),
               record(EV_MSC, MSC_SCAN, 30)});
    const auto events = keys.waitFor(6);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].type, Type::flagsChanged);
    // Key codes are translated on the way: KEY_LEFTSHIFT is 42 in linux/input.h and comes out as
    // 56.
    EXPECT_EQ(events[0].keyCode, 56);
    // Seconds and microseconds become milliseconds: 12 s and 345000 us give 12000 + 345 = 12345.0,
    // and 350500 us below keeps its half millisecond.
    EXPECT_DOUBLE_EQ(events[0].timestampMs, 12345.0);
    EXPECT_EQ(events[1].type, Type::keyDown);
    EXPECT_EQ(events[1].flags, Flags::shift);
    EXPECT_DOUBLE_EQ(events[1].timestampMs, 12350.5);
    EXPECT_EQ(events[2].type, Type::keyDown);  // auto-repeat
    EXPECT_EQ(events[3].type, Type::keyUp);
    EXPECT_EQ(events[4].type, Type::flagsChanged);
    // Press and release of a modifier share the type flagsChanged; only the cleared flag marks
    // this one as the release.
    EXPECT_EQ(events[4].flags, 0u);
    EXPECT_EQ(events[5].type, Type::systemDefined);
    EXPECT_EQ(events[5].data1, 0x00000A00);
    close(fd);
}

TEST_F(EvdevReaderTest, RecordsSplitAcrossWritesAndDroppedReportsAreHandled) {
    const int fd = addPipe();
    const input_event b = key(KEY_B, 1);
    const auto* bytes = reinterpret_cast<const char*>(&b);
    // Seven bytes are less than one record, so the reader has to keep them until the rest arrives.
    ASSERT_EQ(::write(fd, bytes, 7), 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the reader see a part
    ASSERT_EQ(::write(fd, bytes + 7, sizeof b - 7), static_cast<ssize_t>(sizeof b - 7));
    // After SYN_DROPPED, everything up to the next report is skipped.
    write(fd, {syn(), syn(SYN_DROPPED), key(KEY_C, 1), syn(), key(KEY_D, 1), syn()});
    const auto events = keys.waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    // B shows that the split record was joined. D must come second: had C, sent between
    // SYN_DROPPED and the next report, got through, it would stand here instead.
    EXPECT_EQ(events[0].keyCode, 11);
    EXPECT_EQ(events[1].keyCode, 2);
    close(fd);
}

TEST_F(EvdevReaderTest, ButtonsGoToMouseTapsOnly) {
    const int fd = addPipe();
    write(fd, {key(BTN_LEFT, 1), syn(), key(BTN_LEFT, 0), syn(), key(BTN_RIGHT, 1), syn(),
               key(BTN_RIGHT, 0), syn(), key(BTN_MIDDLE, 1), syn(), key(KEY_Q, 1), syn()});
    const auto events = buttons.waitFor(5);
    ASSERT_EQ(events.size(), 5u);
    std::vector<uint32_t> types;
    for (const auto& e : events) {
        types.push_back(e.type);
    }
    EXPECT_EQ(types,
              (std::vector<uint32_t>{Type::leftMouseDown, Type::leftMouseUp, Type::rightMouseDown,
                                     Type::rightMouseUp, Type::otherMouseDown}));
    // Q was written after all the buttons, so a button that leaked to the key tap would have come
    // before it and spoiled both checks.
    const auto keyEvents = keys.waitFor(1);
    ASSERT_EQ(keyEvents.size(), 1u);
    EXPECT_EQ(keyEvents[0].keyCode, 12);
    close(fd);
}

TEST_F(EvdevReaderTest, ADeviceThatEndsIsDroppedAndOthersGoOn) {
    const int first = addPipe();
    write(first, {key(KEY_W, 1), syn()});
    // W has to arrive before the second pipe exists, or E could overtake it and the index below
    // would be wrong.
    keys.waitFor(1);
    close(first);
    // A grab request on descriptors that cannot be grabbed changes nothing for reading.
    keyTap->setGrabsKeyboard(true);
    const int second = addPipe();
    write(second, {key(KEY_E, 1), syn()});
    // The collector still holds W, so two events in all means one new one.
    const auto events = keys.waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].keyCode, 14);
    close(second);
}

TEST_F(EvdevReaderTest, CleaningModeLeavesAKeyboardAndPointerDeviceAloneAndSaysSoOnce) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    reader->addDevice(EvdevDevice::fromDescriptor(
        UniqueFd(fds[0]), EvdevDeviceKind{true, true, true}, "Combo", "/dev/input/event9"));
    ::testing::internal::CaptureStderr();
    keyTap->setGrabsKeyboard(true);
    // Lets the reader act on the first request before it is withdrawn; otherwise the two requests
    // could merge and the second round would prove nothing.
    reader->waitUntilConfigured();
    keyTap->setGrabsKeyboard(false);
    keyTap->setGrabsKeyboard(true);
    reader->waitUntilConfigured();
    // The whole captured text is compared, so a second notice from the repeated request would fail
    // here.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Clatterly: cleaning mode leaves \"Combo\" alone: it is a keyboard and a pointer "
              "in one, and taking its keys would freeze its pointer too\n");
    // The grab is still requested at this point, and the key must reach the tap all the same.
    write(fds[1], {key(KEY_R, 1), syn()});
    const auto events = keys.waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].keyCode, 15);
    close(fds[1]);
}

}  // namespace
}  // namespace clatterly
