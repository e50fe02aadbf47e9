#pragma once

#include "platform/InputSource.h"

#include <memory>

namespace clatterly {
class InputTapChain;
}

namespace clatterly::test {

// An input source driven by the test: deliver() hands an event to the taps on the calling
// thread, in the same order and with the same swallowing as the real back ends.
class FakeInputSource final : public InputSource {
  public:
    FakeInputSource();
    ~FakeInputSource() override;

    bool isTrusted() override { return trusted; }
    std::string missingPermissionHelp() override { return trusted ? std::string() : help; }
    std::unique_ptr<InputTap> createTap(uint64_t eventMask, TapOptions options,
                                        Handler handler) override;

    void deliver(const InputEvent& event);
    void deliverDisabled();

    bool keyboardGrabbed() const;
    bool hasTaps() const;
    uint64_t combinedMask() const;
    int tapsCreated = 0;

    // When false, createTap fails as a source without permission does.
    bool trusted = true;
    std::string help = "Key sounds are off: add yourself to the input group.";

  private:
    std::shared_ptr<InputTapChain> chain_;
};

// Plain inputs for tables of cases.
InputEvent keyDown(int64_t keyCode, double timeMs, uint64_t flags = 0);
InputEvent keyUp(int64_t keyCode, double timeMs, uint64_t flags = 0);
InputEvent flagsChanged(int64_t keyCode, uint64_t flags, double timeMs);
InputEvent systemDefined(int64_t data1, double timeMs, int64_t keyCode = -1, int16_t subtype = 8);
InputEvent mouse(uint32_t type, double timeMs);
// The event as a source that knows each key's true state delivers it (the real back ends):
// down or up, and for key downs whether it is the keyboard's auto-repeat.
InputEvent reported(InputEvent event, bool isDown, bool isRepeat = false);

}  // namespace clatterly::test
