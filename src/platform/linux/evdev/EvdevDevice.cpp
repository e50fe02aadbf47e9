/*
 * Opens input event nodes through libevdev, sorts them by the key, button and axis codes they
 * report, and asks the kernel about held keys and exclusive grabs. A node kept by open() passes
 * its descriptor and libevdev handle to an EvdevDevice, whose destructor gives back the grab and
 * the handle. A device made by fromDescriptor() has no handle, and its held-key and grab calls
 * answer without asking the kernel.
 */
#include "platform/linux/evdev/EvdevDevice.h"

#include "platform/linux/LinuxKeyTable.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace clatterly {

namespace {

// A keyboard has at least one key we make a sound for: a letter, or a media key on the
// separate consumer-control node many keyboards expose. Power and lid switches do not count.
bool hasSoundingKey(const libevdev* evdev) {
    if (!libevdev_has_event_type(evdev, EV_KEY)) {
        return false;
    }
    for (unsigned code = 0; code < BTN_MISC; ++code) {
        if (libevdev_has_event_code(evdev, EV_KEY, code) &&
            linuxKeyMapping(static_cast<uint16_t>(code))) {
            return true;
        }
    }
    // The gap from BTN_MISC (0x100) up to KEY_OK (0x160) is left out: it holds mouse, gamepad and
    // tablet buttons, not keys.
    for (unsigned code = KEY_OK; code <= KEY_MAX; ++code) {
        if (libevdev_has_event_code(evdev, EV_KEY, code) &&
            linuxKeyMapping(static_cast<uint16_t>(code))) {
            return true;
        }
    }
    return false;
}

bool hasMouseButtons(const libevdev* evdev) {
    return libevdev_has_event_code(evdev, EV_KEY, BTN_LEFT) ||
           libevdev_has_event_code(evdev, EV_KEY, BTN_RIGHT);
}

// One sign is enough: an X or Y axis, a button from 0x110 to 0x11f, or a touch contact. A yes
// keeps a keyboard node out of the cleaning-mode grab.
bool movesPointer(const libevdev* evdev) {
    const bool relative = libevdev_has_event_code(evdev, EV_REL, REL_X) ||
                          libevdev_has_event_code(evdev, EV_REL, REL_Y);
    const bool absolute = libevdev_has_event_code(evdev, EV_ABS, ABS_X) ||
                          libevdev_has_event_code(evdev, EV_ABS, ABS_Y);
    if (relative || absolute) {
        return true;
    }
    for (unsigned code = BTN_MOUSE; code < BTN_JOYSTICK; ++code) {
        if (libevdev_has_event_code(evdev, EV_KEY, code)) {
            return true;
        }
    }
    return libevdev_has_event_code(evdev, EV_KEY, BTN_TOUCH) ||
           libevdev_has_event_code(evdev, EV_KEY, BTN_TOOL_FINGER);
}

}  // namespace

EvdevDeviceKind classifyEvdevDevice(const libevdev* evdev) {
    EvdevDeviceKind kind;
    kind.keyboard = hasSoundingKey(evdev);
    kind.mouse = hasMouseButtons(evdev);
    kind.pointer = movesPointer(evdev);
    return kind;
}

EvdevDevice::OpenResult EvdevDevice::open(const std::filesystem::path& path) {
    OpenResult result;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // Refusals are kept apart from other failures, such as a node that has just vanished,
        // because EvdevInputSource counts only NoPermission against trust.
        result.status =
            errno == EACCES || errno == EPERM ? OpenStatus::NoPermission : OpenStatus::Failed;
        return result;
    }
    libevdev* evdev = nullptr;
    // On failure libevdev has already released its handle, so there is nothing to free here.
    if (libevdev_new_from_fd(fd.get(), &evdev) < 0) {
        result.status = OpenStatus::NotInput;
        return result;
    }
    const EvdevDeviceKind kind = classifyEvdevDevice(evdev);
    if (!kind.keyboard && !kind.mouse) {
        libevdev_free(evdev);
        result.status = OpenStatus::NotInput;
        return result;
    }
    // Kernel time stamps on the same clock as everything else that measures input.
    libevdev_set_clock_id(evdev, CLOCK_MONOTONIC);

    std::unique_ptr<EvdevDevice> device(new EvdevDevice);
    // The handle keeps using this descriptor number, so both must live in the same device.
    device->fd_ = std::move(fd);
    device->kind_ = kind;
    device->isNode_ = true;
    const char* name = libevdev_get_name(evdev);
    device->name_ = name ? name : path.filename().string();
    device->evdev_ = evdev;
    device->path_ = path;
    result.device = std::move(device);
    result.status = OpenStatus::Opened;
    return result;
}

std::unique_ptr<EvdevDevice> EvdevDevice::fromDescriptor(UniqueFd fd, EvdevDeviceKind kind,
                                                         std::string name,
                                                         std::filesystem::path path) {
    std::unique_ptr<EvdevDevice> device(new EvdevDevice);
    device->fd_ = std::move(fd);
    device->kind_ = kind;
    device->name_ = std::move(name);
    device->path_ = std::move(path);
    return device;
}

EvdevDevice::~EvdevDevice() {
    // Runs while fd_ is still open, since members are destroyed after this body.
    if (grabbed_) {
        setGrabbed(false);
    }
    if (evdev_) {
        libevdev_free(evdev_);
    }
}

bool EvdevDevice::noKeysHeld() const {
    if (!isNode_) {
        return true;
    }
    // One bit per code, 767 / 8 + 1 = 96 bytes: KEY_A (30) is bit 6 of byte 3. Mouse buttons have
    // bits here too.
    unsigned char keys[KEY_MAX / 8 + 1] = {};
    if (ioctl(fd_.get(), EVIOCGKEY(sizeof keys), keys) < 0) {
        return true;
    }
    for (unsigned char byte : keys) {
        if (byte != 0) {
            return false;
        }
    }
    return true;
}

int EvdevDevice::setGrabbed(bool grabbed) {
    // Repeats stop here because the kernel answers a second grab with EBUSY, even from the holder.
    if (grabbed == grabbed_) {
        return 0;
    }
    if (!isNode_) {
        return ENOTTY;
    }
    if (ioctl(fd_.get(), EVIOCGRAB, grabbed ? 1 : 0) < 0) {
        return errno;
    }
    // Changed only after the kernel agreed, so a refused grab is not released later.
    grabbed_ = grabbed;
    return 0;
}

}  // namespace clatterly
