#pragma once

#include <linux/input.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clatterly::test {

// What an input device tells about itself through its ioctls.
struct EvdevProfile {
    std::string name;
    input_id id{};
    std::string phys;
    std::vector<unsigned> properties;                 // INPUT_PROP_*
    std::map<unsigned, std::vector<unsigned>> codes;  // event type (EV_KEY, ...) -> its codes
    std::map<unsigned, input_absinfo> abs;            // for each EV_ABS code
    int touchSlots = 0;                               // multitouch slots (ABS_MT_SLOT)
    // Events one reader's queue holds; the next one makes the kernel drop them all
    // (SYN_DROPPED).
    size_t queueSize = 64;
};

// Devices as the kernel describes them.
namespace evdev_profiles {
EvdevProfile keyboard(std::string name = "Clatter Labs USB Keyboard");
EvdevProfile mouse();
EvdevProfile keyboardAndPointerReceiver();
// The virtual keyboards key remappers create (their names as the remappers give them).
EvdevProfile remapperKeyboard(std::string name);
EvdevProfile virtualBusKeyboard();
EvdevProfile touchpad();
EvdevProfile touchscreen();
EvdevProfile powerButton();
EvdevProfile lidSwitch();
EvdevProfile gamepad();
EvdevProfile headsetMediaKeys();
}  // namespace evdev_profiles

// A folder of emulated kernel event nodes, served through FUSE from a thread of the test
// process. The nodes are regular files that answer the evdev ioctls from their profile
// (version, id, name, phys, properties, every EVIOCGBIT, key/LED/switch state, repeat, abs
// info, multitouch slots, clock id, grab, revoke), poll with notification, and give whole
// event packets to read; a reader whose queue overflows gets SYN_DROPPED as from the
// kernel. Nodes come and go by creating and removing files through the mount, so inotify
// sees IN_CREATE, IN_ATTRIB and IN_DELETE; the kernel checks permissions from each node's
// owner and mode. A node unplugged while open answers ENODEV and polls POLLHUP.
//
// The kernel refuses EVIOCGRAB and EVIOCREVOKE on a FUSE file before the daemon sees them
// (their argument is a value, not a pointer): processes that use them need the shim
// (evdevShimPath(), for LD_PRELOAD; the test programs have it built in).
//
// The mount goes with the object, and also when the test process dies: a watchdog child
// unmounts it then. Methods are for the test's threads, never for the daemon's.
class FuseEvdevNodes {
  public:
    // Why the fixture cannot run here (no /dev/fuse, or mounting is refused), or nothing.
    static std::optional<std::string> unavailableReason();

    FuseEvdevNodes();  // throws std::runtime_error when mounting fails
    ~FuseEvdevNodes();
    FuseEvdevNodes(const FuseEvdevNodes&) = delete;
    FuseEvdevNodes& operator=(const FuseEvdevNodes&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // A device is plugged in: its node appears (IN_CREATE) with this owner and mode.
    void plug(const std::string& node, EvdevProfile profile, mode_t mode = 0660, uid_t owner = 0,
              gid_t group = 0);
    // udev changes the node's permissions (IN_ATTRIB).
    void chmod(const std::string& node, mode_t mode);
    // The device is unplugged: the node goes (IN_DELETE); open readers get ENODEV.
    void unplug(const std::string& node);

    // The device sends one event packet: the events and a SYN_REPORT.
    void send(const std::string& node, const std::vector<input_event>& events);
    // Several packets at once, before any reader can read one (to overflow its queue).
    void sendBurst(const std::string& node, const std::vector<std::vector<input_event>>& packets);
    // One key press (1), release (0) or repeat (2) in a packet of its own.
    void key(const std::string& node, unsigned code, int value);

    // Another program (a key remapper) holds the device's grab, or lets it go.
    void holdGrab(const std::string& node, bool hold);
    // Grabs of the node fail with this errno (0: they work again).
    void refuseGrabs(const std::string& node, int error);

    // How many readers have the node open, and whether one of them holds its grab.
    int openReaders(const std::string& node) const;
    bool grabbedByReader(const std::string& node) const;
    // Waits (generously) until `condition` holds for the node's state.
    bool waitForOpenReaders(const std::string& node, int count) const;
    bool waitForGrab(const std::string& node, bool grabbed) const;

    // The FUSE side: the nodes' state and the answers to the kernel's requests.
    struct Daemon;

  private:
    std::filesystem::path root_;
    std::filesystem::path folder_;
    std::unique_ptr<Daemon> daemon_;
};

// The LD_PRELOAD shim that lets a program grab and revoke FUSE-served event nodes.
std::string evdevShimPath();

// One input_event record.
input_event inputEvent(unsigned type, unsigned code, int value);

}  // namespace clatterly::test
