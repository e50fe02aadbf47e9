#pragma once

#include "platform/linux/LinuxInputDecoder.h"
#include "base/UniqueFd.h"
#include "platform/linux/evdev/EvdevDevice.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct input_event;

namespace clatterly {

class InputTapChain;

// The one reader thread of the evdev back end: waits with epoll on every open device, on
// inotify for devices that come and go, and on a wake-up descriptor, decodes the records and
// hands the events to the taps. Opens keyboards only while a tap wants key events and mice
// only while one wants button events, and grabs every keyboard while a tap asks for it.
class EvdevReader {
  public:
    // `inputDir` is scanned and watched for event* nodes; an empty path watches nothing and
    // reads only the devices given to addDevice.
    EvdevReader(std::shared_ptr<InputTapChain> chain, std::filesystem::path inputDir);
    ~EvdevReader();

    EvdevReader(const EvdevReader&) = delete;
    EvdevReader& operator=(const EvdevReader&) = delete;

    // Any thread. The reader keeps the device until it reports end of file or removal.
    void addDevice(std::unique_ptr<EvdevDevice> device);

    // Any thread: the taps changed; the reader re-reads what they want.
    void wake();

    // Waits until the reader has acted on every wake() so far (devices opened, grabs
    // taken), so that a new tap sees the very next event. Not on the reader thread.
    void waitUntilConfigured();

  private:
    void run();
    void reconfigure();
    void scanDirectory();
    void tryOpen(const std::filesystem::path& path);
    void track(std::unique_ptr<EvdevDevice> device);
    void untrack(int fd);
    void readDevice(EvdevDevice& device);
    void handleRecord(EvdevDevice& device, const input_event& record);
    void handleDirectoryChange();
    void grabIfQuiet(EvdevDevice& device);

    std::shared_ptr<InputTapChain> chain_;
    std::filesystem::path inputDir_;
    UniqueFd epoll_;
    UniqueFd wake_;
    UniqueFd inotify_;
    LinuxInputDecoder decoder_;

    // Reader thread only.
    std::map<int, std::unique_ptr<EvdevDevice>> devices_;
    bool wantKeyboards_ = false;
    bool wantMice_ = false;
    bool grabWanted_ = false;

    std::mutex pendingMutex_;
    std::vector<std::unique_ptr<EvdevDevice>> pending_;
    std::condition_variable configured_;
    uint64_t requested_ = 0;
    uint64_t applied_ = 0;
    bool finished_ = false;

    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace clatterly
