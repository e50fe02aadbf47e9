/*
 * Lets a test feed input events by hand into an InputTapChain, which holds the taps and does the
 * dispatching. Code under test registers through createTap, and deliver then runs the chain on the
 * calling thread. The free functions below build the events to deliver.
 */
#include "support/FakeInputSource.h"

#include "platform/linux/InputTapChain.h"

namespace clatterly::test {

FakeInputSource::FakeInputSource() : chain_(InputTapChain::create(nullptr)) {}

FakeInputSource::~FakeInputSource() = default;

std::unique_ptr<InputTap> FakeInputSource::createTap(uint64_t eventMask, TapOptions options,
                                                     Handler handler) {
    // A refused request returns before the counter, so tapsCreated leaves it out.
    if (!trusted) {
        return nullptr;
    }
    ++tapsCreated;
    return chain_->add(eventMask, options, std::move(handler));
}

void FakeInputSource::deliver(const InputEvent& event) {
    chain_->dispatch(event);
}

void FakeInputSource::deliverDisabled() {
    chain_->dispatchDisabled(0);
}

bool FakeInputSource::keyboardGrabbed() const {
    return chain_->wantsKeyboardGrab();
}

bool FakeInputSource::hasTaps() const {
    return !chain_->empty();
}

uint64_t FakeInputSource::combinedMask() const {
    return chain_->combinedMask();
}

InputEvent keyDown(int64_t keyCode, double timeMs, uint64_t flags) {
    // The values are positional: type, key code, flags, subtype, data1, time. Keep this order in
    // step with InputEvent.
    return InputEvent{InputEventType::keyDown, keyCode, flags, 0, 0, timeMs};
}

InputEvent keyUp(int64_t keyCode, double timeMs, uint64_t flags) {
    return InputEvent{InputEventType::keyUp, keyCode, flags, 0, 0, timeMs};
}

InputEvent flagsChanged(int64_t keyCode, uint64_t flags, double timeMs) {
    return InputEvent{InputEventType::flagsChanged, keyCode, flags, 0, 0, timeMs};
}

InputEvent systemDefined(int64_t data1, double timeMs, int64_t keyCode, int16_t subtype) {
    return InputEvent{InputEventType::systemDefined, keyCode, 0, subtype, data1, timeMs};
}

InputEvent mouse(uint32_t type, double timeMs) {
    return InputEvent{type, 0, 0, 0, 0, timeMs};
}

// Takes a copy, so one base event can serve several cases. The builders above leave both of these
// fields at their defaults.
InputEvent reported(InputEvent event, bool isDown, bool isRepeat) {
    event.keyIsDown = isDown;
    event.isRepeat = isRepeat;
    return event;
}

}  // namespace clatterly::test
