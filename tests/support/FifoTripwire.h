#pragma once

#include <atomic>
#include <filesystem>
#include <thread>

namespace clatterly::test {

// A FIFO that tells whether anyone opened it for reading. A reader would block on it for
// ever, so while the tripwire lives a watcher opens the writing end whenever a reader
// waits, which lets the reader go on (it reads nothing) and marks the wire tripped. Code
// that must never read a local file is pointed at `path()`; the test then checks
// `tripped()`, and cannot hang however the code misbehaves.
class FifoTripwire {
  public:
    explicit FifoTripwire(std::filesystem::path path);
    ~FifoTripwire();
    FifoTripwire(const FifoTripwire&) = delete;
    FifoTripwire& operator=(const FifoTripwire&) = delete;

    const std::filesystem::path& path() const { return path_; }
    bool tripped() const { return tripped_; }

  private:
    std::filesystem::path path_;
    std::atomic<bool> tripped_{false};
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

}  // namespace clatterly::test
