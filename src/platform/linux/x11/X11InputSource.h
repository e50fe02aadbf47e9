#pragma once

#include "base/UniqueFd.h"
#include "platform/InputSource.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace clatterly {

class InputTapChain;

// System-wide input from an X server: XInput 2 raw key and button events of all master
// devices, selected on the root window and read by one reader thread over its own XCB
// connection. The keyboard grab of cleaning mode is a core keyboard grab on the root window,
// held by a second connection (the server sends raw events to every client except the one
// holding the grab); it takes every key event away from the other clients. The connection
// opens with the first tap; if the server goes away, every tap is told with a tap-disabled
// event, and the next tap opens a new connection.
class X11InputSource final : public InputSource {
  public:
    // An empty name means $DISPLAY.
    explicit X11InputSource(std::string displayName = {});
    ~X11InputSource() override;

    X11InputSource(const X11InputSource&) = delete;
    X11InputSource& operator=(const X11InputSource&) = delete;

    bool isTrusted() override;
    // Why the X server shows no input (it cannot be reached, or lacks XInput 2).
    std::string missingPermissionHelp() override;
    std::unique_ptr<InputTap> createTap(uint64_t eventMask, TapOptions options,
                                        Handler handler) override;

  private:
    class Reader;

    bool ensureReader();
    void wakeReader();

    std::string displayName_;
    std::shared_ptr<InputTapChain> chain_;
    std::mutex readerMutex_;
    std::shared_ptr<Reader> reader_;
};

}  // namespace clatterly
