// Emulates a folder of evdev input devices with a FUSE filesystem that a thread of the test
// process serves. Kernel requests reach the handlers through Daemon::run(), while tests call the
// public methods from their own threads; both sides meet in the Daemon's nodes and readers, under
// its mutex. plug(), chmod() and unplug() go through the mounted folder and come back as requests,
// whereas send() puts packets straight into the readers' queues. One thread serves the requests,
// so a handler must not wait: a blocking read is parked and answered by a later packet, revoke or
// unplug.
#define FUSE_USE_VERSION 35
#include "support/FuseEvdevNodes.h"

#include "support/WaitFor.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace clatterly::test {

namespace fs = std::filesystem;

// The time stays zero here; deliver() stamps a copy for each reader with the clock that reader
// chose.
input_event inputEvent(unsigned type, unsigned code, int value) {
    input_event event{};
    event.type = static_cast<uint16_t>(type);
    event.code = static_cast<uint16_t>(code);
    event.value = value;
    return event;
}

std::string evdevShimPath() {
    return CLATTERLY_EVDEV_SHIM;
}

namespace evdev_profiles {

namespace {

// Both ends are included: range(1, 3) gives 1, 2 and 3.
std::vector<unsigned> range(unsigned first, unsigned last) {
    std::vector<unsigned> codes;
    for (unsigned code = first; code <= last; ++code) {
        codes.push_back(code);
    }
    return codes;
}

input_id usb(uint16_t vendor, uint16_t product) {
    return {BUS_USB, vendor, product, 0x0111};
}

// The minimum, like the fields not set here, stays zero, so the axis runs from 0 to maximum.
input_absinfo axis(int maximum) {
    input_absinfo info{};
    info.maximum = maximum;
    return info;
}

// Gives the profile single-touch and multi-touch axes. The slot axis ends at touchSlots - 1, so 5
// slots are numbered 0 to 4. The EV_ABS codes are copied from the abs map at the end, which keeps
// the advertised bits and the axes that EVIOCGABS answers for in step; an axis added after that
// loop would not be advertised.
void addTouch(EvdevProfile& profile, int touchSlots) {
    profile.touchSlots = touchSlots;
    for (unsigned code : {ABS_X, ABS_Y, ABS_MT_POSITION_X, ABS_MT_POSITION_Y}) {
        profile.abs[code] = axis(4000);
    }
    profile.abs[ABS_MT_SLOT] = axis(touchSlots - 1);
    profile.abs[ABS_MT_TRACKING_ID] = axis(65535);
    for (const auto& [code, info] : profile.abs) {
        profile.codes[EV_ABS].push_back(code);
    }
}

}  // namespace

EvdevProfile keyboard(std::string name) {
    EvdevProfile profile{
        .name = std::move(name), .id = usb(0x1d6b, 0x0c01), .phys = "usb-1/input0"};
    // These key codes end below BTN_MISC, so a plain keyboard advertises no mouse or gamepad
    // buttons.
    profile.codes[EV_KEY] = range(KEY_ESC, KEY_MICMUTE);
    profile.codes[EV_MSC] = {MSC_SCAN};
    profile.codes[EV_LED] = {LED_NUML, LED_CAPSL, LED_SCROLLL};
    // The empty list still matters: the map key alone makes the EV_REP bit appear among the event
    // types and lets EVIOCGREP succeed.
    profile.codes[EV_REP] = {};
    return profile;
}

EvdevProfile mouse() {
    EvdevProfile profile{
        .name = "Clatter Labs Optical Mouse", .id = usb(0x1d6b, 0x0c02), .phys = "usb-2/input0"};
    profile.codes[EV_KEY] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA};
    profile.codes[EV_REL] = {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL};
    profile.codes[EV_MSC] = {MSC_SCAN};
    return profile;
}

// One node that is both a full keyboard and a pointer, so neither the key list nor the relative
// axes alone tell what it is. The buttons are appended to the keyboard's keys, not put in their
// place.
EvdevProfile keyboardAndPointerReceiver() {
    EvdevProfile profile = keyboard("Clatter Labs Wireless Receiver");
    profile.id = usb(0x1d6b, 0x0c03);
    for (unsigned button : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) {
        profile.codes[EV_KEY].push_back(button);
    }
    profile.codes[EV_REL] = {REL_X, REL_Y, REL_WHEEL};
    return profile;
}

EvdevProfile remapperKeyboard(std::string name) {
    EvdevProfile profile = keyboard(std::move(name));
    profile.id = usb(0x0fac, 0x0ade);
    // With an empty phys, EVIOCGPHYS fails with ENOENT, as for a device that has no physical path.
    profile.phys = "";
    return profile;
}

EvdevProfile virtualBusKeyboard() {
    EvdevProfile profile = keyboard("Virtual Keyboard");
    profile.id = {BUS_VIRTUAL, 0, 0, 0};
    profile.phys = "";
    return profile;
}

EvdevProfile touchpad() {
    EvdevProfile profile{.name = "Clatter Labs Touchpad",
                         .id = {BUS_I2C, 0x06cb, 0xcd7e, 0x0100},
                         .phys = "i2c-CLTR0001:00"};
    profile.properties = {INPUT_PROP_POINTER, INPUT_PROP_BUTTONPAD};
    profile.codes[EV_KEY] = {BTN_LEFT,           BTN_TOOL_FINGER,    BTN_TOOL_QUINTTAP, BTN_TOUCH,
                             BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP, BTN_TOOL_QUADTAP};
    addTouch(profile, 5);
    return profile;
}

EvdevProfile touchscreen() {
    EvdevProfile profile{.name = "Clatter Labs Touchscreen",
                         .id = {BUS_I2C, 0x04f3, 0x2a3c, 0x0100},
                         .phys = "i2c-CLTR0002:00"};
    profile.properties = {INPUT_PROP_DIRECT};
    profile.codes[EV_KEY] = {BTN_TOUCH};
    addTouch(profile, 10);
    return profile;
}

EvdevProfile powerButton() {
    EvdevProfile profile{
        .name = "Power Button", .id = {BUS_HOST, 0, 0x0001, 0}, .phys = "LNXPWRBN/button/input0"};
    profile.codes[EV_KEY] = {KEY_POWER};
    return profile;
}

EvdevProfile lidSwitch() {
    EvdevProfile profile{
        .name = "Lid Switch", .id = {BUS_HOST, 0, 0x0005, 0}, .phys = "PNP0C0D/button/input0"};
    profile.codes[EV_SW] = {SW_LID};
    return profile;
}

EvdevProfile gamepad() {
    EvdevProfile profile{
        .name = "Clatter Labs Gamepad", .id = usb(0x045e, 0x028e), .phys = "usb-3/input0"};
    profile.codes[EV_KEY] = {BTN_SOUTH,  BTN_EAST,  BTN_NORTH, BTN_WEST,   BTN_TL,    BTN_TR,
                             BTN_SELECT, BTN_START, BTN_MODE,  BTN_THUMBL, BTN_THUMBR};
    for (unsigned code : {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ}) {
        profile.abs[code] = axis(32767);
        // Each axis goes into both maps: codes makes it advertised, abs makes EVIOCGABS answer for
        // it.
        profile.codes[EV_ABS].push_back(code);
    }
    return profile;
}

EvdevProfile headsetMediaKeys() {
    EvdevProfile profile{.name = "Clatter Labs Headset (AVRCP)",
                         .id = {BUS_BLUETOOTH, 0, 0, 0},
                         .phys = "00:1a:7d:da:71:13"};
    profile.codes[EV_KEY] = {KEY_VOLUMEDOWN,   KEY_VOLUMEUP, KEY_NEXTSONG, KEY_PLAYPAUSE,
                             KEY_PREVIOUSSONG, KEY_STOPCD,   KEY_PLAYCD,   KEY_PAUSECD};
    profile.codes[EV_REP] = {};
    return profile;
}

}  // namespace evdev_profiles

namespace {

// Stands in Node::grab for a holder that is not one of our readers. Reader ids count up from 1, so
// neither this value nor 0, which means no grab, is ever taken for a reader in practice.
constexpr uint64_t kOtherProgram = ~uint64_t{0};
constexpr fuse_ino_t kRootInode = FUSE_ROOT_ID;

// One emulated device and its current state. Nodes stay in the map after an unplug with present
// set to false, because open readers still refer to them by inode.
struct Node {
    fuse_ino_t inode = 0;
    std::string name;
    EvdevProfile profile;
    mode_t mode = 0660;
    uid_t owner = 0;
    gid_t group = 0;
    bool present = true;
    // One bit per code, lowest bit first, in the layout the evdev ioctls return. The extra byte
    // rounds the size up when the count is not a multiple of 8.
    std::vector<uint8_t> keys = std::vector<uint8_t>(KEY_CNT / 8 + 1);
    std::vector<uint8_t> leds = std::vector<uint8_t>(LED_CNT / 8 + 1);
    std::vector<uint8_t> switches = std::vector<uint8_t>(SW_CNT / 8 + 1);
    std::map<unsigned, std::vector<int>> slotValues;  // ABS_MT_* code -> value of each slot
    int slot = 0;
    uint64_t grab = 0;  // the reader holding it, kOtherProgram, or none
    int grabError = 0;  // what grabs fail with, if they do
};

// One open descriptor of a node, found again by the id that onOpen() stores in the file handle.
// Events queue up for each reader on its own, so one slow reader loses nothing for the others. At
// most one read and one poll handle wait at a time, and both must be answered or destroyed before
// the reader goes.
struct Reader {
    uint64_t id = 0;
    fuse_ino_t inode = 0;
    clockid_t clock = CLOCK_REALTIME;
    bool revoked = false;
    bool nonBlocking = false;
    std::deque<input_event> queue;
    size_t readable = 0;  // the complete packets at the queue's head
    fuse_pollhandle* poll = nullptr;
    fuse_req_t pendingRead = nullptr;
    size_t pendingSize = 0;
};

// Code 30 lands in byte 3, bit 6 (30 = 3 * 8 + 6). A code past the end of the vector is ignored,
// so callers need not check it against the size.
void setBit(std::vector<uint8_t>& bits, unsigned bit, bool on) {
    if (bit / 8 < bits.size()) {
        bits[bit / 8] = static_cast<uint8_t>(on ? bits[bit / 8] | (1u << (bit % 8))
                                                : bits[bit / 8] & ~(1u << (bit % 8)));
    }
}

}  // namespace

// The state that the FUSE thread and the test's threads share. The mutex guards nodes, readers,
// pending and the counters. The helpers below, apart from run() and ioctl(), do not take it
// themselves, and since it is not recursive their callers must hold it exactly once.
struct FuseEvdevNodes::Daemon {
    mutable std::mutex mutex;
    std::map<fuse_ino_t, Node> nodes;
    std::map<uint64_t, Reader> readers;
    struct Pending {
        EvdevProfile profile;
        mode_t mode;
        uid_t owner;
        gid_t group;
    };
    std::map<std::string, Pending> pending;  // plug() waiting for its mknod
    // Inode 1 is the root folder. Numbers are not reused, so a device plugged again under its old
    // name is a new inode, and readers of the old one keep getting ENODEV.
    fuse_ino_t nextInode = 2;
    uint64_t nextReader = 1;

    fuse_session* session = nullptr;
    int stopFd = -1;
    std::thread thread;
    pid_t watchdog = -1;
    int watchdogPipe = -1;
    dev_t device = 0;

    static Daemon& of(fuse_req_t request) {
        return *static_cast<Daemon*>(fuse_req_userdata(request));
    }

    // Sees only plugged nodes. Several nodes may share a name after a replug, but onMknod()
    // refuses a name that is still present, so at most one of them matches.
    Node* find(const std::string& name) {
        for (auto& [inode, node] : nodes) {
            if (node.present && node.name == name) {
                return &node;
            }
        }
        return nullptr;
    }

    // The inode must be the root or a known node, as at() throws otherwise; the callers check this
    // first. Nodes are regular files rather than character devices, so that the kernel sends opens
    // and ioctls to this daemon and not to a device driver.
    struct stat attributes(fuse_ino_t inode) const {
        struct stat status {};
        status.st_ino = inode;
        if (inode == kRootInode) {
            status.st_mode = S_IFDIR | 0755;
            status.st_nlink = 2;
            return status;
        }
        const Node& node = nodes.at(inode);
        status.st_mode = S_IFREG | node.mode;
        status.st_nlink = node.present ? 1 : 0;
        status.st_uid = node.owner;
        status.st_gid = node.group;
        return status;
    }

    fuse_entry_param entry(fuse_ino_t inode) const {
        fuse_entry_param result{};
        result.ino = inode;
        result.attr = attributes(inode);
        return result;  // no caching: every open asks again, as udev's changes must show
    }

    // Replies to a waiting read and tells pollers; the lock is held.
    void wake(Reader& reader) {
        const bool gone = reader.revoked || !nodes.at(reader.inode).present;
        if (reader.pendingRead && (gone || reader.readable > 0)) {
            // Cleared before the answer, because a FUSE request may be replied to only once.
            fuse_req_t request = std::exchange(reader.pendingRead, nullptr);
            answerRead(request, reader, reader.pendingSize);
        }
        if (reader.poll) {
            // A poll handle serves for one notification. The poller then asks again, and onPoll()
            // stores a new handle and works out the events afresh.
            fuse_lowlevel_notify_poll(reader.poll);
            fuse_pollhandle_destroy(std::exchange(reader.poll, nullptr));
        }
    }

    // Takes whole events from the head of the queue and never splits one. Callers come here only
    // when the reader is gone or has something readable, so a success is never an empty reply,
    // which would look like the end of the file.
    void answerRead(fuse_req_t request, Reader& reader, size_t size) {
        if (reader.revoked || !nodes.at(reader.inode).present) {
            fuse_reply_err(request, ENODEV);
            return;
        }
        if (size < sizeof(input_event)) {
            fuse_reply_err(request, EINVAL);
            return;
        }
        // With 24-byte events, a read of 100 bytes takes at most 4 and leaves the others queued.
        // Events past readable belong to an unfinished packet and stay behind as well.
        const size_t count = std::min(size / sizeof(input_event), reader.readable);
        std::vector<input_event> out(reader.queue.begin(),
                                     reader.queue.begin() + static_cast<long>(count));
        reader.queue.erase(reader.queue.begin(), reader.queue.begin() + static_cast<long>(count));
        reader.readable -= count;
        fuse_reply_buf(request, reinterpret_cast<const char*>(out.data()),
                       count * sizeof(input_event));
    }

    // Applies a packet to the node's state first and then queues it for the readers. The state
    // changes even when a grab keeps the events from a reader, so EVIOCGKEY and its like still
    // tell the truth about the device.
    void deliver(Node& node, const std::vector<input_event>& packet) {
        for (const input_event& event : packet) {
            // Value 2 is autorepeat: the key is already down, so the bit stays as it is.
            if (event.type == EV_KEY && event.value != 2) {
                setBit(node.keys, event.code, event.value != 0);
            } else if (event.type == EV_LED) {
                setBit(node.leds, event.code, event.value != 0);
            } else if (event.type == EV_SW) {
                setBit(node.switches, event.code, event.value != 0);
            } else if (event.type == EV_ABS && event.code == ABS_MT_SLOT) {
                // Later ABS_MT_* values go to this slot until the next ABS_MT_SLOT, even across
                // packets. After slot 2, a position of 1500 is stored at index 2 of that code's
                // values.
                node.slot = event.value;
            } else if (event.type == EV_ABS && node.slotValues.count(event.code) &&
                       node.slot >= 0 && node.slot < node.profile.touchSlots) {
                node.slotValues[event.code][static_cast<size_t>(node.slot)] = event.value;
            } else if (event.type == EV_ABS && node.profile.abs.count(event.code)) {
                node.profile.abs[event.code].value = event.value;
            }
        }
        for (auto& [id, reader] : readers) {
            // A grab leaves only its holder listening. With kOtherProgram no id matches, so every
            // reader is passed over.
            if (reader.inode != node.inode || reader.revoked ||
                (node.grab != 0 && node.grab != id)) {
                continue;
            }
            timespec now{};
            clock_gettime(reader.clock, &now);
            for (input_event event : packet) {
                event.input_event_sec = now.tv_sec;
                event.input_event_usec = now.tv_nsec / 1000;
                // One place is kept for the event itself: with a queueSize of 8, an event that
                // finds 7 waiting empties the queue, which then holds SYN_DROPPED and that event.
                if (reader.queue.size() + 1 >= node.profile.queueSize) {
                    // As the kernel does: everything not yet read goes, and the reader
                    // learns it from SYN_DROPPED once the packet in progress is complete.
                    reader.queue.clear();
                    input_event dropped = event;
                    dropped.type = EV_SYN;
                    dropped.code = SYN_DROPPED;
                    dropped.value = 0;
                    reader.queue.push_back(dropped);
                    reader.readable = 0;
                }
                reader.queue.push_back(event);
                // Only a SYN_REPORT moves the mark, so a reader never sees half a packet.
                if (event.type == EV_SYN && event.code == SYN_REPORT) {
                    reader.readable = reader.queue.size();
                }
            }
            wake(reader);
        }
    }

    void unplug(Node& node) {
        // Set before the loop, since wake() looks at it to answer waiting reads with ENODEV.
        node.present = false;
        for (auto& [id, reader] : readers) {
            if (reader.inode == node.inode) {
                wake(reader);
            }
        }
    }

    // Serves requests one after another until the session ends or stopFd is written. Handlers run
    // on this thread without the lock held and take it themselves.
    void run() {
        fuse_buf buffer{};
        const int fuseFd = fuse_session_fd(session);
        while (!fuse_session_exited(session)) {
            // Waiting on both descriptors lets the destructor end the loop at once; a plain
            // receive would block until the kernel had another request.
            pollfd waits[2] = {{fuseFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (waits[1].revents != 0) {
                break;
            }
            const int got = fuse_session_receive_buf(session, &buffer);
            if (got == -EINTR || got == -EAGAIN) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            fuse_session_process_buf(session, &buffer);
        }
        // libfuse allocates this memory on the first receive and reuses it for the later ones, so
        // it is freed once, after the loop.
        free(buffer.mem);
    }

    void ioctl(fuse_req_t request, fuse_ino_t inode, unsigned cmd, void* argument,
               fuse_file_info* file, const void* in, size_t inSize, size_t outSize);
};

namespace {

using Daemon = FuseEvdevNodes::Daemon;

void onLookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    Daemon& daemon = Daemon::of(request);
    std::lock_guard lock(daemon.mutex);
    // There are no subfolders, so a lookup under another parent cannot match.
    Node* node = parent == kRootInode ? daemon.find(name) : nullptr;
    if (!node) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const fuse_entry_param entry = daemon.entry(node->inode);
    fuse_reply_entry(request, &entry);
}

void onGetattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    Daemon& daemon = Daemon::of(request);
    std::lock_guard lock(daemon.mutex);
    if (inode != kRootInode && !daemon.nodes.count(inode)) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const struct stat status = daemon.attributes(inode);
    fuse_reply_attr(request, &status, 0);
}

// Reached by a chmod or chown on the mounted file, whether from the test or from another program.
// Only mode, owner and group are taken over; other changes, such as times or size, succeed without
// effect. The root folder's attributes are fixed, hence EPERM.
void onSetattr(fuse_req_t request, fuse_ino_t inode, struct stat* changed, int which,
               fuse_file_info*) {
    Daemon& daemon = Daemon::of(request);
    std::lock_guard lock(daemon.mutex);
    auto it = daemon.nodes.find(inode);
    if (it == daemon.nodes.end()) {
        fuse_reply_err(request, inode == kRootInode ? EPERM : ENOENT);
        return;
    }
    if (which & FUSE_SET_ATTR_MODE) {
        it->second.mode = changed->st_mode & 07777;
    }
    if (which & FUSE_SET_ATTR_UID) {
        it->second.owner = changed->st_uid;
    }
    if (which & FUSE_SET_ATTR_GID) {
        it->second.group = changed->st_gid;
    }
    const struct stat status = daemon.attributes(inode);
    fuse_reply_attr(request, &status, 0);
}

// Completes a plug(). The profile, mode and owner come from the pending entry with the same name,
// and the mode and device number passed to mknod are ignored. A name that plug() has not
// announced, or that is still plugged, gets EEXIST.
void onMknod(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t, dev_t) {
    Daemon& daemon = Daemon::of(request);
    std::lock_guard lock(daemon.mutex);
    auto pending = daemon.pending.find(name);
    if (parent != kRootInode || pending == daemon.pending.end() || daemon.find(name)) {
        fuse_reply_err(request, parent != kRootInode ? EPERM : EEXIST);
        return;
    }
    Node node;
    node.inode = daemon.nextInode++;
    node.name = name;
    node.profile = std::move(pending->second.profile);
    node.mode = pending->second.mode;
    node.owner = pending->second.owner;
    node.group = pending->second.group;
    for (const auto& [code, info] : node.profile.abs) {
        // The codes above ABS_MT_SLOT hold one value per slot. Tracking ids start at -1, which
        // means no finger in the slot; the other values start at 0.
        if (code > ABS_MT_SLOT && node.profile.touchSlots > 0) {
            node.slotValues[code] = std::vector<int>(static_cast<size_t>(node.profile.touchSlots),
                                                     code == ABS_MT_TRACKING_ID ? -1 : 0);
        }
    }
    daemon.pending.erase(pending);
    // Kept aside because node is moved from on the next line.
    const fuse_ino_t inode = node.inode;
    daemon.nodes[inode] = std::move(node);
    const fuse_entry_param entry = daemon.entry(inode);
    fuse_reply_entry(request, &entry);
}

void onUnlink(fuse_req_t request, fuse_ino_t parent, const char* name) {
    Daemon& daemon = Daemon::of(request);
    std::lock_guard lock(daemon.mutex);
    Node* node = parent == kRootInode ? daemon.find(name) : nullptr;
    if (!node) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    // Descriptors that are still open stay valid but report ENODEV from now on; the inode remains
    // known to onGetattr() with a link count of 0.
    daemon.unplug(*node);
    fuse_reply_err(request, 0);
}

// The offset is an index into the list, which is built afresh for each call. Each entry carries
// the index of the next one: if "." and ".." and one device fit, the kernel comes back with offset
// 3. An offset past the end gives an empty reply, which ends the listing.
void onReaddir(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
    Daemon& daemon = Daemon::of(request);
    if (inode != kRootInode) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    std::vector<std::pair<std::string, fuse_ino_t>> entries = {{".", kRootInode},
                                                               {"..", kRootInode}};
    {
        std::lock_guard lock(daemon.mutex);
        for (const auto& [number, node] : daemon.nodes) {
            if (node.present) {
                entries.emplace_back(node.name, number);
            }
        }
    }
    std::vector<char> buffer(size);
    size_t used = 0;
    for (size_t i = static_cast<size_t>(offset); i < entries.size(); ++i) {
        struct stat status {};
        status.st_ino = entries[i].second;
        status.st_mode = entries[i].second == kRootInode ? S_IFDIR : S_IFREG;
        const size_t needed =
            fuse_add_direntry(request, buffer.data() + used, size - used, entries[i].first.c_str(),
                              &status, static_cast<off_t>(i + 1));
        // fuse_add_direntry() returns the size it needs even when the entry does not fit, and
        // writes nothing then, so the entry is left for the next call.
        if (needed > size - used) {
            break;
        }
        used += needed;
    }
    fuse_reply_buf(request, buffer.data(), used);
}

// Makes a reader with an empty queue, so it sees only packets sent after the open. Permissions are
// not checked here: the mount's default_permissions option has the kernel do that from the mode
// and owner it is given.
void onOpen(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
    Daemon& daemon = Daemon::of(request);
    std::lock_guard lock(daemon.mutex);
    auto it = daemon.nodes.find(inode);
    if (it == daemon.nodes.end() || !it->second.present) {
        fuse_reply_err(request, it == daemon.nodes.end() ? ENOENT : ENODEV);
        return;
    }
    Reader reader;
    reader.id = daemon.nextReader++;
    reader.inode = inode;
    reader.nonBlocking = (file->flags & O_NONBLOCK) != 0;
    file->fh = reader.id;
    // Bypasses the page cache, so each read reaches onRead() with the size the caller asked for;
    // cached data would make no sense for a stream of events.
    file->direct_io = 1;
    file->nonseekable = 1;
    daemon.readers[reader.id] = std::move(reader);
    fuse_reply_open(request, file);
}

void onRelease(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
    Daemon& daemon = Daemon::of(request);
    {
        std::lock_guard lock(daemon.mutex);
        auto it = daemon.readers.find(file->fh);
        if (it != daemon.readers.end()) {
            // The handle and the parked request belong to the reader, so both are dealt with
            // before it is erased.
            if (it->second.poll) {
                fuse_pollhandle_destroy(it->second.poll);
            }
            if (it->second.pendingRead) {
                fuse_reply_err(it->second.pendingRead, EBADF);
            }
            daemon.readers.erase(it);
        }
        // Closing the descriptor lets go of its grab; otherwise the device would stay silent for
        // the other readers.
        if (auto node = daemon.nodes.find(inode);
            node != daemon.nodes.end() && node->second.grab == file->fh) {
            node->second.grab = 0;
        }
    }
    fuse_reply_err(request, 0);
}

void onRead(fuse_req_t request, fuse_ino_t, size_t size, off_t, fuse_file_info* file) {
    Daemon& daemon = Daemon::of(request);
    std::lock_guard lock(daemon.mutex);
    auto it = daemon.readers.find(file->fh);
    if (it == daemon.readers.end()) {
        fuse_reply_err(request, EBADF);
        return;
    }
    Reader& reader = it->second;
    const bool gone = reader.revoked || !daemon.nodes.at(reader.inode).present;
    // A reader that is gone skips this branch, so that answerRead() gives ENODEV even to a
    // non-blocking read instead of EAGAIN.
    if (!gone && reader.readable == 0) {
        if (reader.nonBlocking || reader.pendingRead) {
            fuse_reply_err(request, EAGAIN);
        } else {
            // The request outlives this handler. wake() answers it, or onRelease() if the file is
            // closed first.
            reader.pendingRead = request;  // answered when a packet comes
            reader.pendingSize = size;
        }
        return;
    }
    daemon.answerRead(request, reader, size);
}

// Stores the handle and computes the events under one lock, so a packet cannot slip in between: it
// is either counted in the events returned here or wakes the poller through the handle.
void onPoll(fuse_req_t request, fuse_ino_t, fuse_file_info* file, fuse_pollhandle* handle) {
    Daemon& daemon = Daemon::of(request);
    std::lock_guard lock(daemon.mutex);
    auto it = daemon.readers.find(file->fh);
    if (it == daemon.readers.end()) {
        if (handle) {
            fuse_pollhandle_destroy(handle);
        }
        fuse_reply_err(request, EBADF);
        return;
    }
    Reader& reader = it->second;
    // The kernel passes a handle only when it wants to be notified. A newer handle replaces the
    // older one, which has to be destroyed or it would leak.
    if (handle) {
        if (reader.poll) {
            fuse_pollhandle_destroy(reader.poll);
        }
        reader.poll = handle;
    }
    unsigned events = 0;
    if (reader.revoked || !daemon.nodes.at(reader.inode).present) {
        // Reported without POLLIN, so the poller learns of the loss from the hangup and then gets
        // ENODEV from a read.
        events = POLLHUP | POLLERR;
    } else {
        events = POLLOUT | POLLWRNORM;
        if (reader.readable > 0) {
            events |= POLLIN | POLLRDNORM;
        }
    }
    fuse_reply_poll(request, events);
}

void onIoctl(fuse_req_t request, fuse_ino_t inode, unsigned cmd, void* argument,
             fuse_file_info* file, unsigned, const void* in, size_t inSize, size_t outSize) {
    Daemon::of(request).ioctl(request, inode, cmd, argument, file, in, inSize, outSize);
}

// The caller's buffer, read from its memory: EVIOCGMTSLOTS passes the code in the buffer
// it reads the values into, which FUSE's restricted ioctls do not carry to the daemon.
std::optional<uint32_t> callerWord(fuse_req_t request, const void* address) {
    // In this file the offset is the address in the process's memory. Reading it needs the right
    // to trace the caller; if it fails, the result is empty and EVIOCGMTSLOTS answers EINVAL.
    const std::string memory = "/proc/" + std::to_string(fuse_req_ctx(request)->pid) + "/mem";
    const int fd = ::open(memory.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    uint32_t word = 0;
    const ssize_t got =
        pread(fd, &word, sizeof word, static_cast<off_t>(reinterpret_cast<uintptr_t>(address)));
    ::close(fd);
    return got == sizeof word ? std::optional(word) : std::nullopt;
}

std::vector<uint8_t> bitsOf(const std::vector<unsigned>& codes, size_t size) {
    std::vector<uint8_t> bits(size);
    for (unsigned code : codes) {
        setBit(bits, code, true);
    }
    return bits;
}

}  // namespace

// Answers evdev ioctls from the node's profile and state. Fixed requests are compared as whole
// numbers; those whose caller picks the buffer length carry that length in cmd, so only their
// direction and number are compared. Each path must reply exactly once.
void FuseEvdevNodes::Daemon::ioctl(fuse_req_t request, fuse_ino_t inode, unsigned cmd,
                                   void* argument, fuse_file_info* file, const void* in,
                                   size_t inSize, size_t outSize) {
    std::lock_guard lock(mutex);
    auto readerIt = readers.find(file->fh);
    auto nodeIt = nodes.find(inode);
    if (readerIt == readers.end() || nodeIt == nodes.end()) {
        fuse_reply_err(request, EBADF);
        return;
    }
    Reader& reader = readerIt->second;
    Node& node = nodeIt->second;
    if (!node.present || reader.revoked) {
        fuse_reply_err(request, ENODEV);
        return;
    }
    // The result of the ioctl is the number of bytes copied, cut to the caller's buffer. "Lid
    // Switch" needs 11 bytes with its terminator, so a 256-byte buffer yields 11, and a 4-byte one
    // yields 4 with no terminator.
    const auto reply = [&](const void* data, size_t size) {
        size = std::min(size, outSize);
        fuse_reply_ioctl(request, static_cast<int>(size), data, size);
    };
    // Fills the caller's whole buffer: a longer one is padded with zero bits and a shorter one
    // gets the first bytes. An empty vector therefore reads as no bits set.
    const auto replyBits = [&](const std::vector<uint8_t>& bits) {
        std::vector<uint8_t> out(outSize);
        std::copy_n(bits.begin(), std::min(bits.size(), outSize), out.begin());
        reply(out.data(), out.size());
    };
    const auto replyText = [&](const std::string& text) {
        if (text.empty()) {
            fuse_reply_err(request, ENOENT);
            return;
        }
        reply(text.c_str(), text.size() + 1);
    };
    // FUSE copies what the argument points to, so the value has to come by pointer; too small a
    // buffer gives no value and the callers answer EFAULT.
    const auto inputInt = [&]() -> std::optional<int> {
        if (inSize < sizeof(int)) {
            return std::nullopt;
        }
        int value = 0;
        std::memcpy(&value, in, sizeof value);
        return value;
    };

    if (_IOC_TYPE(cmd) != 'E') {
        fuse_reply_err(request, ENOTTY);
        return;
    }
    const unsigned number = _IOC_NR(cmd);
    const bool reads = (_IOC_DIR(cmd) & _IOC_READ) != 0;
    const bool writes = (_IOC_DIR(cmd) & _IOC_WRITE) != 0;
    const auto& codes = node.profile.codes;
    if (cmd == EVIOCGVERSION) {
        const int version = EV_VERSION;
        reply(&version, sizeof version);
    } else if (cmd == EVIOCGID) {
        reply(&node.profile.id, sizeof node.profile.id);
    } else if (cmd == EVIOCGREP) {
        // Only profiles that list EV_REP, even with no codes, have a repeat rate to report.
        if (!codes.count(EV_REP)) {
            fuse_reply_err(request, EINVAL);
            return;
        }
        const unsigned repeat[2] = {250, 33};
        reply(repeat, sizeof repeat);
    } else if (cmd == EVIOCSREP || cmd == EVIOCSCLOCKID) {
        const auto value = inputInt();
        if (!value) {
            fuse_reply_err(request, EFAULT);
            return;
        }
        if (cmd == EVIOCSCLOCKID) {
            if (*value != CLOCK_REALTIME && *value != CLOCK_MONOTONIC && *value != CLOCK_BOOTTIME) {
                fuse_reply_err(request, EINVAL);
                return;
            }
            // Holds for this reader alone, and for events delivered from now on; those already
            // queued keep their stamps.
            reader.clock = *value;
        }
        fuse_reply_ioctl(request, 0, nullptr, 0);
    } else if (cmd == EVIOCGRAB) {
        const auto value = inputInt();
        if (!value) {
            fuse_reply_err(request, EFAULT);
            return;
        }
        if (*value != 0) {
            // A second grab is refused even when the same reader holds the first. A grab that is
            // held wins over the error set by refuseGrabs(), so EBUSY is reported first.
            if (node.grab != 0 || node.grabError != 0) {
                fuse_reply_err(request, node.grab != 0 ? EBUSY : node.grabError);
                return;
            }
            node.grab = reader.id;
        } else {
            // Only the holder can let go, so one reader cannot end another's grab.
            if (node.grab != reader.id) {
                fuse_reply_err(request, EINVAL);
                return;
            }
            node.grab = 0;
        }
        fuse_reply_ioctl(request, 0, nullptr, 0);
    } else if (cmd == EVIOCREVOKE) {
        const auto value = inputInt();
        if (!value || *value != 0) {
            fuse_reply_err(request, value ? EINVAL : EFAULT);
            return;
        }
        // Set before wake(), which then answers a parked read with ENODEV. Giving up the grab as
        // well lets the other readers hear the device again. The descriptor stays open and counts
        // in openReaders() until it is closed.
        reader.revoked = true;
        if (node.grab == reader.id) {
            node.grab = 0;
        }
        wake(reader);
        fuse_reply_ioctl(request, 0, nullptr, 0);
    } else if (reads && number == _IOC_NR(EVIOCGNAME(0))) {
        replyText(node.profile.name);
    } else if (reads && number == _IOC_NR(EVIOCGPHYS(0))) {
        replyText(node.profile.phys);
    } else if (reads && number == _IOC_NR(EVIOCGUNIQ(0))) {
        replyText({});
    } else if (reads && number == _IOC_NR(EVIOCGPROP(0))) {
        replyBits(bitsOf(node.profile.properties, INPUT_PROP_CNT / 8 + 1));
    } else if (reads && number == _IOC_NR(EVIOCGKEY(0))) {
        replyBits(node.keys);
    } else if (reads && number == _IOC_NR(EVIOCGLED(0))) {
        replyBits(node.leds);
    } else if (reads && number == _IOC_NR(EVIOCGSND(0))) {
        replyBits({});
    } else if (reads && number == _IOC_NR(EVIOCGSW(0))) {
        replyBits(node.switches);
    } else if (reads && number == _IOC_NR(EVIOCGMTSLOTS(0))) {
        const auto code = callerWord(request, argument);
        auto values = code ? node.slotValues.find(*code) : node.slotValues.end();
        if (values == node.slotValues.end()) {
            fuse_reply_err(request, EINVAL);
            return;
        }
        // The first word repeats the code and one value per slot follows. With 5 slots and a
        // 24-byte buffer, that is the code and all 5 values; a longer buffer ends in zeros, and a
        // shorter one gets the first slots.
        std::vector<int32_t> out(outSize / sizeof(int32_t));
        if (out.empty()) {
            fuse_reply_err(request, EINVAL);
            return;
        }
        out[0] = static_cast<int32_t>(*code);
        for (size_t i = 0; i + 1 < out.size() && i < values->second.size(); ++i) {
            out[i + 1] = values->second[i];
        }
        reply(out.data(), out.size() * sizeof(int32_t));
    } else if (reads && number >= _IOC_NR(EVIOCGBIT(0, 0)) &&
               number < _IOC_NR(EVIOCGBIT(EV_MAX + 1, 0))) {
        // The event type is part of the request number, so subtracting the number for type 0 gives
        // it back: EVIOCGBIT(EV_REL, ...) leaves 2.
        const unsigned type = number - _IOC_NR(EVIOCGBIT(0, 0));
        if (type == 0) {
            // Type 0 asks which event types exist. EV_SYN is added here because the profiles do
            // not list it.
            std::vector<unsigned> types = {EV_SYN};
            for (const auto& [kind, list] : codes) {
                types.push_back(kind);
            }
            replyBits(bitsOf(types, EV_CNT / 8 + 1));
        } else {
            // A type the profile lacks is answered with zero bits, not with an error.
            auto it = codes.find(type);
            replyBits(
                bitsOf(it == codes.end() ? std::vector<unsigned>{} : it->second, KEY_CNT / 8 + 1));
        }
    } else if (reads && !writes && number >= _IOC_NR(EVIOCGABS(0)) &&
               number <= _IOC_NR(EVIOCGABS(ABS_MAX))) {
        const unsigned code = number - _IOC_NR(EVIOCGABS(0));
        auto it = node.profile.abs.find(code);
        if (it == node.profile.abs.end()) {
            fuse_reply_err(request, EINVAL);
            return;
        }
        input_absinfo info = it->second;
        // deliver() keeps the current slot in the node and not in the axis, so it is filled in
        // here.
        if (code == ABS_MT_SLOT) {
            info.value = node.slot;
        }
        reply(&info, sizeof info);
    } else if (writes && !reads && number >= _IOC_NR(EVIOCSABS(0)) &&
               number <= _IOC_NR(EVIOCSABS(ABS_MAX))) {
        fuse_reply_ioctl(request, 0, nullptr, 0);
    } else {
        fuse_reply_err(request, EINVAL);
    }
}

namespace {

// The table libfuse calls into. A request whose handler is not set, such as a write, is refused by
// libfuse itself, so a new handler has no effect until it is entered here.
const fuse_lowlevel_ops kOperations = [] {
    fuse_lowlevel_ops operations{};
    operations.lookup = onLookup;
    operations.getattr = onGetattr;
    operations.setattr = onSetattr;
    operations.mknod = onMknod;
    operations.unlink = onUnlink;
    operations.readdir = onReaddir;
    operations.open = onOpen;
    operations.release = onRelease;
    operations.read = onRead;
    operations.poll = onPoll;
    operations.ioctl = onIoctl;
    return operations;
}();

// Unmounts the folder once the test process is gone, however it ended; the child holds
// nothing of the parent's but the pipe whose end it waits for.
pid_t startWatchdog(const fs::path& folder, int& pipeToChild) {
    int ends[2];
    // Close-on-exec keeps the writing end from programs the test starts; a copy of it there would
    // hold the watchdog back after the test process is gone.
    if (pipe2(ends, O_CLOEXEC) < 0) {
        return -1;
    }
    // Built before the fork, because the child of a threaded process must not allocate: another
    // thread may have held the allocator's lock.
    const std::string path = folder.string();
    const pid_t child = fork();
    if (child == 0) {
        // Closes everything from 3 up except the reading end. With ends 7 and 8 that is 3 to 6 and
        // then 8 onwards, which includes the child's own copy of the writing end; with that still
        // open, the read below would never see the end of the pipe.
        close_range(3, static_cast<unsigned>(ends[0]) - 1, 0);
        close_range(static_cast<unsigned>(ends[0]) + 1, ~0u, 0);
        char byte;
        // Nothing is written to the pipe, so the read returns only when the last writing end
        // closes, be it by the destructor or by the death of the process.
        while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        umount2(path.c_str(), MNT_DETACH);
        // Leaves without running the exit handlers and static destructors inherited from the test
        // process.
        _exit(0);
    }
    ::close(ends[0]);
    pipeToChild = ends[1];
    return child;
}

}  // namespace

std::optional<std::string> FuseEvdevNodes::unavailableReason() {
    // Checked on each call, unlike the trial mount below.
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        return std::string("/dev/fuse is not there or not usable (") + std::strerror(errno) +
               "): the emulated input devices need FUSE";
    }
    // Mounts and unmounts a throwaway folder once per process and remembers the outcome, so many
    // tests can ask without a mount each.
    static const std::optional<std::string> mountRefused = []() -> std::optional<std::string> {
        try {
            FuseEvdevNodes probe;
        } catch (const std::exception& error) {
            return std::string("cannot mount the emulated input devices: ") + error.what();
        }
        return std::nullopt;
    }();
    return mountRefused;
}

// Creates a private folder, mounts the filesystem on its "input" subfolder and starts the watchdog
// and then the serving thread. The destructor does not run when a constructor throws, so a failed
// mount has to clean up here.
FuseEvdevNodes::FuseEvdevNodes() : daemon_(std::make_unique<Daemon>()) {
    char pattern[] = "/tmp/clatterly-evdev-XXXXXX";
    if (!mkdtemp(pattern)) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    folder_ = root_ / "input";
    fs::create_directory(folder_);

    // default_permissions has the kernel enforce each node's mode and owner, and allow_other
    // admits users other than the one who mounted.
    const char* arguments[] = {"clatterly-evdev", "-o",
                               "default_permissions,allow_other,fsname=clatterly-evdev"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(arguments));
    daemon_->session = fuse_session_new(&args, &kOperations, sizeof kOperations, daemon_.get());
    fuse_opt_free_args(&args);
    if (!daemon_->session || fuse_session_mount(daemon_->session, folder_.c_str()) != 0) {
        if (daemon_->session) {
            fuse_session_destroy(daemon_->session);
        }
        fs::remove_all(root_);
        throw std::runtime_error("mounting FUSE on " + folder_.string() + " failed");
    }
    daemon_->stopFd = eventfd(0, EFD_CLOEXEC);
    // Started after the mount, which it has to undo, and before the thread, so the fork does not
    // copy a process in which that thread is at work. If it cannot start, the devices still work.
    daemon_->watchdog = startWatchdog(folder_, daemon_->watchdogPipe);
    daemon_->thread = std::thread([daemon = daemon_.get()] { daemon->run(); });
}

// Takes things down in order: the thread ends first, so that no handler uses the session or the
// readers while they go; then come the poll handles, the mount, the watchdog, and last the folder.
FuseEvdevNodes::~FuseEvdevNodes() {
    const uint64_t one = 1;
    // Makes stopFd readable, which brings run() out of its poll.
    [[maybe_unused]] auto written = ::write(daemon_->stopFd, &one, sizeof one);
    daemon_->thread.join();
    {
        std::lock_guard lock(daemon_->mutex);
        // These handles belong to the session, so they go before it is destroyed.
        for (auto& [id, reader] : daemon_->readers) {
            if (reader.poll) {
                fuse_pollhandle_destroy(reader.poll);
            }
        }
        daemon_->readers.clear();
    }
    // Detached (libfuse unmounts lazily): descriptors still open somewhere see the
    // connection end, not a hang.
    fuse_session_unmount(daemon_->session);
    fuse_session_destroy(daemon_->session);
    ::close(daemon_->stopFd);
    if (daemon_->watchdog > 0) {
        ::close(daemon_->watchdogPipe);
        // With its pipe closed the child finishes by itself; waiting for it leaves no zombie.
        waitpid(daemon_->watchdog, nullptr, 0);
    }
    std::error_code ignored;
    // Comes after the unmount, so that it removes plain folders and does not walk into the
    // emulated devices.
    fs::remove_all(root_, ignored);
}

// Leaves the profile in pending and then creates the file through the mount, where onMknod() picks
// the profile up. Going through the folder is what lets inotify watches on it see the device
// arrive.
void FuseEvdevNodes::plug(const std::string& node, EvdevProfile profile, mode_t mode, uid_t owner,
                          gid_t group) {
    {
        // Released before the mknod below: that call blocks until the FUSE thread has run
        // onMknod(), which takes the same mutex, so holding it would deadlock.
        std::lock_guard lock(daemon_->mutex);
        daemon_->pending[node] = {std::move(profile), mode, owner, group};
    }
    if (::mknod((folder_ / node).c_str(), S_IFREG | 0600, 0) != 0) {
        throw std::runtime_error("cannot plug " + node + ": " + std::strerror(errno));
    }
}

void FuseEvdevNodes::chmod(const std::string& node, mode_t mode) {
    // Takes no lock, for the same reason as plug(): onSetattr() needs it while this call waits.
    if (::chmod((folder_ / node).c_str(), mode) != 0) {
        throw std::runtime_error("cannot chmod " + node + ": " + std::strerror(errno));
    }
}

// Removes the file through the mount, so watchers of the folder are told, and onUnlink() has woken
// the node's readers by the time this returns.
void FuseEvdevNodes::unplug(const std::string& node) {
    if (::unlink((folder_ / node).c_str()) != 0) {
        throw std::runtime_error("cannot unplug " + node + ": " + std::strerror(errno));
    }
}

void FuseEvdevNodes::send(const std::string& node, const std::vector<input_event>& events) {
    // The braces make the events a single packet.
    sendBurst(node, {events});
}

// Delivers the packets under one lock, so new reads have to wait until the whole burst is queued.
// That makes it possible to overflow a reader's queue on purpose. Throws if the node is not
// plugged.
void FuseEvdevNodes::sendBurst(const std::string& node,
                               const std::vector<std::vector<input_event>>& packets) {
    std::lock_guard lock(daemon_->mutex);
    Node* found = daemon_->find(node);
    if (!found) {
        throw std::runtime_error("no node " + node);
    }
    for (const auto& events : packets) {
        std::vector<input_event> packet = events;
        // Each packet is closed here, so callers leave SYN_REPORT out; an empty list still sends a
        // lone SYN_REPORT.
        packet.push_back(inputEvent(EV_SYN, SYN_REPORT, 0));
        daemon_->deliver(*found, packet);
    }
}

// Sends the scan code ahead of the key in the same packet, with the key code serving as the scan
// code. Value 1 is a press, 0 a release and 2 a repeat.
void FuseEvdevNodes::key(const std::string& node, unsigned code, int value) {
    send(node,
         {inputEvent(EV_MSC, MSC_SCAN, static_cast<int>(code)), inputEvent(EV_KEY, code, value)});
}

// Acts as if another program held the device: readers hear nothing and their own grabs get EBUSY.
// It overwrites whatever grab is there, a reader's included, and letting go clears it. An unknown
// name is ignored.
void FuseEvdevNodes::holdGrab(const std::string& node, bool hold) {
    std::lock_guard lock(daemon_->mutex);
    if (Node* found = daemon_->find(node)) {
        found->grab = hold ? kOtherProgram : 0;
    }
}

// Affects later grabs only; one already held stays. An error of 0 allows grabs again.
void FuseEvdevNodes::refuseGrabs(const std::string& node, int error) {
    std::lock_guard lock(daemon_->mutex);
    if (Node* found = daemon_->find(node)) {
        found->grabError = error;
    }
}

// Counts open descriptors, revoked ones included, until their release arrives. An unplugged node
// gives 0 even while descriptors to it remain open.
int FuseEvdevNodes::openReaders(const std::string& node) const {
    std::lock_guard lock(daemon_->mutex);
    Node* found = daemon_->find(node);
    if (!found) {
        return 0;
    }
    return static_cast<int>(
        std::count_if(daemon_->readers.begin(), daemon_->readers.end(),
                      [&](const auto& entry) { return entry.second.inode == found->inode; }));
}

// False for a grab made by holdGrab(), and for a node that is not plugged.
bool FuseEvdevNodes::grabbedByReader(const std::string& node) const {
    std::lock_guard lock(daemon_->mutex);
    Node* found = daemon_->find(node);
    return found && found->grab != 0 && found->grab != kOtherProgram;
}

// Waits for exactly this count, not for at least as many. The lock is taken anew for each check
// and is free in between, so the FUSE thread can go on handling opens and closes.
bool FuseEvdevNodes::waitForOpenReaders(const std::string& node, int count) const {
    return waitFor([&] { return openReaders(node) == count; }, 20);
}

// Waiting for false also succeeds when the node is not plugged, as grabbedByReader() says false
// then.
bool FuseEvdevNodes::waitForGrab(const std::string& node, bool grabbed) const {
    return waitFor([&] { return grabbedByReader(node) == grabbed; }, 20);
}

}  // namespace clatterly::test
