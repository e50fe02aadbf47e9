/*
 * Runs one thread that turns kernel input records into key and button events for the tap chain.
 * Other threads leave work under pendingMutex_ and signal an eventfd; the reader answers in
 * reconfigure(), which takes new devices, asks the chain what it wants, opens or drops nodes and
 * settles grabs. Records go from readDevice() or readThroughLibevdev() to handleKey(), which feeds
 * the decoder shared by the devices and dispatches the result. devices_, refused_ and the want
 * flags belong to the reader thread and have no lock, so other threads see only the copy that
 * publishAccess() makes.
 */
#include "platform/linux/evdev/EvdevReader.h"

#include "base/LineEscaping.h"
#include "base/ThreadName.h"
#include "platform/linux/InputTapChain.h"

#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace clatterly {

namespace {

// Tests the prefix only: "event12" passes, while "mouse0" and "by-id" do not.
bool isEventNode(const std::string& name) {
    return name.rfind("event", 0) == 0;
}

// Joins the two halves of the kernel's timestamp: 12 s and 345678 µs give 12345.678 ms.
double millisecondsOf(const input_event& record) {
    return static_cast<double>(record.input_event_sec) * 1000.0 +
           static_cast<double>(record.input_event_usec) / 1000.0;
}

}  // namespace

EvdevReader::EvdevReader(std::shared_ptr<InputTapChain> chain, std::filesystem::path inputDir,
                         EvdevOpener opener, InputSource::UnblockedKeyboardHandler unblocked)
    : chain_(std::move(chain)),
      inputDir_(std::move(inputDir)),
      opener_(std::move(opener)),
      unblocked_(std::move(unblocked)),
      epoll_(epoll_create1(EPOLL_CLOEXEC)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Each descriptor is registered with its own number in data.fd, which is how run() tells the
    // wake-up, the directory watch and the devices apart.
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.fd = wake_.get();
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &wakeEvent);
    if (!inputDir_.empty()) {
        inotify_.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (inotify_ && inotify_add_watch(
                            inotify_.get(), inputDir_.c_str(),
                            IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) >= 0) {
            epoll_event watchEvent{};
            watchEvent.events = EPOLLIN;
            watchEvent.data.fd = inotify_.get();
            epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, inotify_.get(), &watchEvent);
        } else {
            // A failed watch is not fatal: the scan in reconfigure() still finds the nodes present
            // at that time, but later arrivals bring no notice.
            std::fprintf(stderr, "Clatterly: cannot watch %s for new input devices: %s\n",
                         inputDir_.c_str(), std::strerror(errno));
        }
    }
    // Started last, because run() uses the epoll set, the descriptors and the chain at once.
    thread_ = std::thread([this] { run(); });
}

EvdevReader::~EvdevReader() {
    // The flag must be set before the wake-up: epoll_wait() has no timeout, so the loop looks at
    // stopping_ again only after some descriptor becomes ready.
    stopping_ = true;
    wake();
    thread_.join();
}

void EvdevReader::addDevice(std::unique_ptr<EvdevDevice> device) {
    {
        std::lock_guard lock(pendingMutex_);
        // Queued before wake(), so the reconfigure() that answers this wake-up is sure to find the
        // device.
        pending_.push_back(std::move(device));
    }
    wake();
}

void EvdevReader::wake() {
    {
        std::lock_guard lock(pendingMutex_);
        // Counted before the eventfd is written, so the pass that this write causes covers this
        // request. Several wake-ups may merge: three calls before the reader runs raise requested_
        // by 3, yet one read of the eventfd and one reconfigure() settle them all.
        ++requested_;
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
}

EvdevReader::Access EvdevReader::access() const {
    std::lock_guard lock(accessMutex_);
    return access_;
}

// Only leaves a flag for reconfigure(), because refused_ belongs to the reader thread and cannot
// be walked from here.
void EvdevReader::retryRefused() {
    {
        std::lock_guard lock(pendingMutex_);
        retryRefused_ = true;
    }
    wake();
}

// Rebuilds the summary from devices_ and refused_ after a change to either. Reader thread only;
// the lock covers just the copy that access() reads.
void EvdevReader::publishAccess() {
    Access now;
    now.refused = !refused_.empty();
    for (const auto& [fd, device] : devices_) {
        now.keyboardOpen = now.keyboardOpen || device->isKeyboard();
    }
    std::lock_guard lock(accessMutex_);
    access_ = now;
}

void EvdevReader::waitUntilConfigured() {
    // The reader itself would be waiting for work that only it can do, so it returns at once.
    if (std::this_thread::get_id() == thread_.get_id()) {
        return;
    }
    std::unique_lock lock(pendingMutex_);
    // The target is fixed here, so wake-ups that come later do not prolong the wait: with
    // requested_ at 7, applied_ reaching 7 or more is enough. The wait also ends after five
    // seconds or when the thread has finished, and the caller is not told which it was.
    const uint64_t target = requested_;
    configured_.wait_for(lock, std::chrono::seconds(5),
                         [&] { return applied_ >= target || finished_; });
}

void EvdevReader::run() {
    setCurrentThreadName("evdev-input");
    // Takes up devices and tap wishes that were there before the thread began, without needing a
    // wake-up.
    reconfigure();
    epoll_event ready[16];
    while (!stopping_) {
        const int count = epoll_wait(epoll_.get(), ready, 16, -1);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "Clatterly: waiting for input devices failed: %s\n",
                         std::strerror(errno));
            break;
        }
        for (int i = 0; i < count && !stopping_; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == wake_.get()) {
                // Reading resets the eventfd to zero. Left unread, it would stay ready and
                // epoll_wait() would return again at once.
                uint64_t value = 0;
                [[maybe_unused]] auto got = ::read(wake_.get(), &value, sizeof value);
                reconfigure();
            } else if (fd == inotify_.get()) {
                handleDirectoryChange();
            } else if (auto it = devices_.find(fd); it != devices_.end()) {
                // The device is looked up afresh because an earlier entry of the same batch, such
                // as a wake-up that dropped it, may have removed it from devices_.
                readDevice(*it->second);
            }
        }
    }
    devices_.clear();
    {
        std::lock_guard lock(pendingMutex_);
        // Releases callers of waitUntilConfigured(), who would otherwise sit out their five
        // seconds once nobody advances applied_.
        finished_ = true;
    }
    configured_.notify_all();
}

void EvdevReader::reconfigure() {
    std::vector<std::unique_ptr<EvdevDevice>> added;
    uint64_t generation = 0;
    bool retry = false;
    {
        // The queue, the flag and the request number are taken under one lock and before the chain
        // is asked. A wake() during the work below raises requested_ past generation, so its
        // caller keeps waiting for the next pass.
        std::lock_guard lock(pendingMutex_);
        added.swap(pending_);
        generation = requested_;
        retry = std::exchange(retryRefused_, false);
    }
    for (auto& device : added) {
        track(std::move(device));
    }
    if (retry && (wantKeyboards_ || wantMice_)) {
        // Works on a copy, since tryOpen() inserts into and erases from refused_.
        const std::vector<std::filesystem::path> refused(refused_.begin(), refused_.end());
        for (const auto& path : refused) {
            tryOpen(path);
        }
    }

    const uint64_t mask = chain_->combinedMask();
    const bool wantKeyboards = (mask & kKeyMask) != 0;
    const bool wantMice = (mask & kButtonMask) != 0;
    grabWanted_ = chain_->wantsKeyboardGrab();
    if (!grabWanted_) {
        // Forgotten when cleaning mode ends, so a keyboard that refuses the grab next time is
        // reported again.
        grabRefused_.clear();
    }
    if (wantKeyboards != wantKeyboards_ || wantMice != wantMice_) {
        wantKeyboards_ = wantKeyboards;
        wantMice_ = wantMice;
        // Devices found by the scan go when no tap wants their kind any more.
        std::vector<int> unwanted;
        // Devices without a path came through addDevice() and stay whatever the taps want. The
        // others are collected first because untrack() erases from the map being walked.
        for (const auto& [fd, device] : devices_) {
            const bool wanted =
                (device->isKeyboard() && wantKeyboards_) || (device->isMouse() && wantMice_);
            if (!device->path().empty() && !wanted) {
                unwanted.push_back(fd);
            }
        }
        for (int fd : unwanted) {
            untrack(fd);
        }
        // Needed when a kind becomes wanted; nodes already open are skipped by tryOpen().
        scanDirectory();
    }
    // Done on every pass, since the wish for a grab can change while the event mask stays the
    // same, and devices added above were tracked under the previous wish.
    for (auto& [fd, device] : devices_) {
        applyGrab(*device);
    }
    publishAccess();
    {
        std::lock_guard lock(pendingMutex_);
        // Comes after opening and grabbing, because waitUntilConfigured() takes this number as
        // proof that both were done.
        applied_ = generation;
    }
    configured_.notify_all();
}

// Brings one device in line with grabWanted_: lets go when no grab is wanted, otherwise tries a
// grab if its kind allows one. Devices that are not keyboards are left as they are.
void EvdevReader::applyGrab(EvdevDevice& device) {
    if (!device.isKeyboard()) {
        return;
    }
    if (!grabWanted_) {
        device.setGrabbed(false);
        return;
    }
    if (device.kind().grabbedForCleaning()) {
        grabIfQuiet(device);
    } else if (toldNotGrabbed_.insert(device.path()).second) {
        std::fprintf(stderr,
                     "Clatterly: cleaning mode leaves \"%s\" alone: it is a keyboard and a "
                     "pointer in one, and taking its keys would freeze its pointer too\n",
                     escapeControlCharacters(device.name()).c_str());
    }
}

// May be called as often as one likes: it does nothing for a device already grabbed, and
// handleRecord() calls it again after each report until the grab succeeds.
void EvdevReader::grabIfQuiet(EvdevDevice& device) {
    // Grabbing a keyboard while a key is down would leave the desktop thinking that key is
    // held for good (it never sees the release), so the grab waits until all keys are up.
    if (device.isGrabbed() || !device.noKeysHeld()) {
        return;
    }
    const int error = device.setGrabbed(true);
    if (error == 0) {
        grabRefused_.erase(device.path());
        return;
    }
    // Tried again at every packet (a remapper may let go), but said once.
    if (!grabRefused_.insert(device.path()).second) {
        return;
    }
    UnblockedKeyboard keyboard{device.name(), error == EBUSY, std::strerror(error)};
    std::fprintf(stderr, "Clatterly: cleaning mode cannot block the keyboard \"%s\" (%s): %s\n",
                 device.name().c_str(), device.path().c_str(),
                 keyboard.heldByAnotherProgram
                     ? "another program, such as a key remapper, holds it for itself"
                     : keyboard.detail.c_str());
    if (unblocked_) {
        unblocked_(keyboard);
    }
}

void EvdevReader::scanDirectory() {
    if (inputDir_.empty() || (!wantKeyboards_ && !wantMice_)) {
        return;
    }
    std::error_code error;
    // If the directory cannot be opened, the error overload yields an empty range, so the loop is
    // skipped and the reason is examined below.
    for (const auto& entry : std::filesystem::directory_iterator(inputDir_, error)) {
        if (isEventNode(entry.path().filename().string())) {
            tryOpen(entry.path());
        }
    }
    if (error == std::errc::permission_denied) {
        refused_.insert(inputDir_);
        publishAccess();
    }
}

void EvdevReader::tryOpen(const std::filesystem::path& path) {
    // One new node can bring both IN_CREATE and IN_ATTRIB, and a rescan meets open nodes again;
    // without this check a device would be read twice and its keys reported twice.
    for (const auto& [fd, device] : devices_) {
        if (device->path() == path) {
            return;
        }
    }
    auto opened = opener_(path);
    if (opened.status == EvdevDevice::OpenStatus::NoPermission) {
        // Often only for a moment: udev gives a new node its group a little after creating
        // it, and the IN_ATTRIB that follows brings it back here.
        refused_.insert(path);
    } else {
        refused_.erase(path);
    }
    if (opened.device) {
        const bool wanted = (opened.device->isKeyboard() && wantKeyboards_) ||
                            (opened.device->isMouse() && wantMice_);
        // The kind is known only once the node is open. An unwanted device is not kept, and goes
        // with opened at the end of this function.
        if (wanted) {
            track(std::move(opened.device));
        }
    }
    publishAccess();
}

void EvdevReader::track(std::unique_ptr<EvdevDevice> device) {
    const int fd = device->fd();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) < 0) {
        std::fprintf(stderr, "Clatterly: cannot read input device %s: %s\n",
                     escapeControlCharacters(device->name()).c_str(), std::strerror(errno));
        // A device that epoll does not accept would never be read, so it is dropped here instead
        // of entering devices_.
        return;
    }
    applyGrab(*device);
    devices_[fd] = std::move(device);
    publishAccess();
}

// Destroys the EvdevDevice, so a caller holding a reference to it, as both read functions do, must
// return at once afterwards.
void EvdevReader::untrack(int fd) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    if (auto it = devices_.find(fd); it != devices_.end()) {
        // A keyboard unplugged with Shift down must not leave Shift held for the others:
        // its keys go up, silently, since nobody let go of them.
        for (uint16_t code : it->second->down) {
            decoder_.decodeKey(code, KeyState::Up, 0);
        }
        // The same keyboard plugged in again gets a fresh report if its grab fails.
        grabRefused_.erase(it->second->path());
        devices_.erase(it);
    }
    publishAccess();
}

// Reads until the descriptor has nothing more. Devices with a libevdev handle take the other
// route; the rest are read as raw bytes, where one read may end in the middle of a record.
void EvdevReader::readDevice(EvdevDevice& device) {
    if (device.evdev()) {
        readThroughLibevdev(device);
        return;
    }
    constexpr size_t kRecord = sizeof(input_event);
    static_assert(kRecord <= sizeof(device.partial));
    input_event records[64];
    auto* bytes = reinterpret_cast<unsigned char*>(records);
    for (;;) {
        // The incomplete record left by the last read goes first, so the new bytes continue it.
        std::memcpy(bytes, device.partial, device.partialLength);
        const ssize_t got = ::read(device.fd(), bytes + device.partialLength,
                                   sizeof records - device.partialLength);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            return;
        }
        if (got <= 0) {
            // End of file, or ENODEV when the device was unplugged.
            untrack(device.fd());
            return;
        }
        // With 24-byte records, 10 bytes kept and 50 read make 60: two whole records are handled
        // and 12 bytes wait in partial. The remainder is always shorter than one record, so it
        // fits.
        const size_t total = device.partialLength + static_cast<size_t>(got);
        const size_t whole = total / kRecord;
        device.partialLength = total % kRecord;
        std::memcpy(device.partial, bytes + whole * kRecord, device.partialLength);
        for (size_t i = 0; i < whole; ++i) {
            handleRecord(device, records[i]);
        }
    }
}

// Switches between two modes by device.syncing: normal reading, and fetching the differences after
// an overflow. -EAGAIN ends the second mode first, and only in normal mode does it mean that the
// queue is empty.
void EvdevReader::readThroughLibevdev(EvdevDevice& device) {
    for (;;) {
        input_event record{};
        const int status = libevdev_next_event(
            device.evdev(), device.syncing ? LIBEVDEV_READ_FLAG_SYNC : LIBEVDEV_READ_FLAG_NORMAL,
            &record);
        if (status == LIBEVDEV_READ_STATUS_SYNC) {
            // The first is the SYN_DROPPED itself; then come the changes the overflow hid,
            // as libevdev finds them in the kernel's state.
            if (device.syncing) {
                handleKey(device, record, true);
            }
            device.syncing = true;
        } else if (status == LIBEVDEV_READ_STATUS_SUCCESS) {
            handleRecord(device, record);
        } else if (status == -EAGAIN && device.syncing) {
            device.syncing = false;  // caught up; back to the kernel's queue
        } else if (status == -EAGAIN || status == -EINTR) {
            return;
        } else {
            // ENODEV when the device was unplugged or revoked.
            untrack(device.fd());
            return;
        }
    }
}

void EvdevReader::handleRecord(EvdevDevice& device, const input_event& record) {
    if (record.type == EV_SYN) {
        if (record.code == SYN_DROPPED) {
            // Records from here to the next SYN_REPORT belong to a packet with parts missing, so
            // they are ignored.
            device.dropping = true;
        } else if (record.code == SYN_REPORT) {
            device.dropping = false;
            // The end of a packet is where a release may have left all keys up, which a postponed
            // grab is waiting for.
            if (grabWanted_ && device.kind().grabbedForCleaning() && !device.isGrabbed()) {
                grabIfQuiet(device);
            }
        }
        return;
    }
    if (!device.dropping) {
        handleKey(device, record, false);
    }
}

void EvdevReader::handleKey(EvdevDevice& device, const input_event& record, bool caughtUp) {
    // Values are 0 for a release, 1 for a press and 2 for autorepeat.
    if (record.type != EV_KEY || record.value < 0 || record.value > 2) {
        return;
    }
    // A press the overflow hid would sound late, and its release would sound alone: both
    // stay silent. A key pressed before the overflow and let go during it ends with the
    // release libevdev reports.
    if (caughtUp && record.value == 1) {
        device.unheard.insert(record.code);
        return;
    }
    // For a code in unheard, repeats are swallowed and the set is kept; a release is swallowed and
    // clears it; a new press clears it and goes on as usual.
    if (device.unheard.count(record.code) > 0) {
        if (record.value == 2) {
            return;
        }
        device.unheard.erase(record.code);
        if (record.value == 0) {
            return;
        }
    }
    if (record.value == 1) {
        // Holds only presses that go on to the decoder, so untrack() can undo them if the device
        // vanishes.
        device.down.insert(record.code);
    } else if (record.value == 0) {
        device.down.erase(record.code);
    }
    const double time = millisecondsOf(record);
    if (auto button = LinuxInputDecoder::mouseButtonForLinuxCode(record.code)) {
        if (record.value != 2) {
            chain_->dispatch(decoder_.decodeButton(*button, record.value == 1, time));
        }
        return;
    }
    // The range check at the top is what allows the direct cast to KeyState. The decoder may
    // return no event, and then the taps hear nothing.
    if (auto event = decoder_.decodeKey(record.code, static_cast<KeyState>(record.value), time)) {
        chain_->dispatch(*event);
    }
}

// Empties the inotify queue, which is non-blocking, and applies each change in the order it came.
void EvdevReader::handleDirectoryChange() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        for (ssize_t offset = 0; offset < got;) {
            const auto* change = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Entries vary in length: a 16-byte header with a len of 16 puts the next one 32 bytes
            // on. The step comes before the checks, so that continue cannot stay on the same
            // entry.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
            if (change->len == 0 || !isEventNode(change->name)) {
                continue;
            }
            // A node removed is noticed by its reader (ENODEV); a new node becomes readable
            // once udev has set its permissions (IN_ATTRIB).
            const auto path = inputDir_ / change->name;
            if (change->mask & (IN_DELETE | IN_MOVED_FROM)) {
                // A node that is gone no longer counts as a refusal, or access() would go on
                // reporting one.
                if (refused_.erase(path) > 0) {
                    publishAccess();
                }
                // Another device may later get the same path and deserves its own note.
                toldNotGrabbed_.erase(path);
            } else if ((change->mask & (IN_CREATE | IN_ATTRIB | IN_MOVED_TO)) &&
                       (wantKeyboards_ || wantMice_)) {
                tryOpen(path);
            }
        }
    }
}

}  // namespace clatterly
