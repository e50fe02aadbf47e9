#pragma once

#include "base/UniqueFd.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

struct libevdev;

namespace clatterly {

// What a device node is, from its capabilities.
struct EvdevDeviceKind {
    bool keyboard = false;  // has a key we make a sound for
    bool mouse = false;     // has a left or right button
    bool pointer = false;   // moves a pointer (relative or absolute axes, pointer buttons)

    // Cleaning mode takes plain keyboards only: grabbing a keyboard-and-pointer node (some
    // wireless combos, keyboards with a trackpoint or touchpad on one node) would freeze
    // its pointer as well. Such a device's keys still reach the desktop then.
    bool grabbedForCleaning() const { return keyboard && !pointer; }
};

EvdevDeviceKind classifyEvdevDevice(const libevdev* evdev);

// One open input device node, or any other file descriptor that delivers input_event
// records (a pipe in tests). Knows whether it is a keyboard, a mouse or both.
class EvdevDevice {
  public:
    enum class OpenStatus { Opened, NoPermission, NotInput, Failed };

    struct OpenResult {
        std::unique_ptr<EvdevDevice> device;
        OpenStatus status = OpenStatus::Failed;
    };

    // Opens and classifies a device node; devices that are neither keyboard nor mouse are
    // closed again (NotInput).
    static OpenResult open(const std::filesystem::path& path);

    // Wraps a descriptor that is not a device node; grabbing it does nothing.
    static std::unique_ptr<EvdevDevice> fromDescriptor(UniqueFd fd, EvdevDeviceKind kind,
                                                       std::string name,
                                                       std::filesystem::path path = {});
    static std::unique_ptr<EvdevDevice> fromDescriptor(UniqueFd fd, bool isKeyboard, bool isMouse,
                                                       std::string name) {
        return fromDescriptor(std::move(fd), EvdevDeviceKind{isKeyboard, isMouse, false},
                              std::move(name));
    }

    ~EvdevDevice();
    EvdevDevice(const EvdevDevice&) = delete;
    EvdevDevice& operator=(const EvdevDevice&) = delete;

    int fd() const { return fd_.get(); }
    bool isKeyboard() const { return kind_.keyboard; }
    bool isMouse() const { return kind_.mouse; }
    const EvdevDeviceKind& kind() const { return kind_; }
    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return path_; }

    // True when the kernel reports no key of the device held down, or cannot tell.
    bool noKeysHeld() const;

    // EVIOCGRAB: while grabbed, the device's events reach this process only. Returns 0, or
    // the errno of the refusal (EBUSY: another program holds the grab).
    int setGrabbed(bool grabbed);
    bool isGrabbed() const { return grabbed_; }

    // Bytes read but not yet a whole record.
    unsigned char partial[64] = {};
    size_t partialLength = 0;
    // After SYN_DROPPED: records are skipped up to the next SYN_REPORT.
    bool dropping = false;

    // A device node's state as libevdev keeps it, for reading through libevdev; null for
    // other descriptors.
    libevdev* evdev() const { return evdev_; }
    // Node read through libevdev: catching up after SYN_DROPPED (libevdev's sync mode).
    bool syncing = false;
    // Keys and buttons whose press was lost in an overflow: neither it nor its release
    // makes a sound.
    std::set<uint16_t> unheard;
    // Keys and buttons whose press was passed on and whose release was not yet.
    std::set<uint16_t> down;

  private:
    EvdevDevice() = default;

    UniqueFd fd_;
    EvdevDeviceKind kind_;
    bool isNode_ = false;
    bool grabbed_ = false;
    libevdev* evdev_ = nullptr;
    std::string name_;
    std::filesystem::path path_;
};

// Opens and classifies one event node: EvdevDevice::open for real, a table in tests.
using EvdevOpener = std::function<EvdevDevice::OpenResult(const std::filesystem::path&)>;

}  // namespace clatterly
