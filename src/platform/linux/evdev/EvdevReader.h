#pragma once

#include "base/UniqueFd.h"
#include "platform/InputSource.h"
#include "platform/linux/LinuxInputDecoder.h"
#include "platform/linux/evdev/EvdevDevice.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

struct input_event;

namespace clatterly {

class InputTapChain;

// The one reader thread of the evdev back end: waits with epoll on every open device, on
// inotify for devices that come and go, and on a wake-up descriptor, decodes the records and
// hands the events to the taps. Opens keyboards only while a tap wants key events and mice
// only while one wants button events, and grabs every plain keyboard while a tap asks for
// it. Nodes are opened when they appear (inotify), never polled: opening wakes a device
// the kernel has suspended.
class EvdevReader {
  public:
    // What the reader can read right now.
    struct Access {
        bool keyboardOpen = false;  // at least one keyboard is being read
        bool refused = false;       // some event node refused us (EACCES/EPERM)
    };

    // `inputDir` is scanned and watched for event* nodes; an empty path watches nothing and
    // reads only the devices given to addDevice. `opener` opens the nodes found there.
    // `unblocked` hears of each keyboard the grab cannot take (see InputSource).
    EvdevReader(std::shared_ptr<InputTapChain> chain, std::filesystem::path inputDir,
                EvdevOpener opener = EvdevDevice::open,
                InputSource::UnblockedKeyboardHandler unblocked = {});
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

    // Any thread. A keyboard unplugged is not a refusal: with no keyboard open and nothing
    // refused the reader simply waits for the next one.
    Access access() const;

    // Any thread: tries the nodes that refused us once more (an open refused by
    // permissions never reaches the device, so this wakes nothing), in case a change of
    // their permissions went unseen.
    void retryRefused();

  private:
    void run();
    void reconfigure();
    void scanDirectory();
    void tryOpen(const std::filesystem::path& path);
    void track(std::unique_ptr<EvdevDevice> device);
    void untrack(int fd);
    void readDevice(EvdevDevice& device);
    void readThroughLibevdev(EvdevDevice& device);
    void handleRecord(EvdevDevice& device, const input_event& record);
    void handleKey(EvdevDevice& device, const input_event& record, bool caughtUp);
    void handleDirectoryChange();
    void grabIfQuiet(EvdevDevice& device);
    void applyGrab(EvdevDevice& device);
    void publishAccess();

    std::shared_ptr<InputTapChain> chain_;
    std::filesystem::path inputDir_;
    EvdevOpener opener_;
    InputSource::UnblockedKeyboardHandler unblocked_;
    UniqueFd epoll_;
    UniqueFd wake_;
    UniqueFd inotify_;
    LinuxInputDecoder decoder_;

    // Reader thread only.
    std::map<int, std::unique_ptr<EvdevDevice>> devices_;
    bool wantKeyboards_ = false;
    bool wantMice_ = false;
    bool grabWanted_ = false;
    std::set<std::filesystem::path> refused_;
    // Keyboard-and-pointer nodes already told about, so the note comes once per device.
    std::set<std::filesystem::path> toldNotGrabbed_;
    // Keyboards whose grab was refused while cleaning mode is on, told about once.
    std::set<std::filesystem::path> grabRefused_;

    mutable std::mutex accessMutex_;
    Access access_;

    std::mutex pendingMutex_;
    std::vector<std::unique_ptr<EvdevDevice>> pending_;
    std::condition_variable configured_;
    uint64_t requested_ = 0;
    uint64_t applied_ = 0;
    bool finished_ = false;
    bool retryRefused_ = false;

    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace clatterly
