/*
 * Decides whether the keyboard nodes in a folder may be read, explains a refusal to the user, and
 * starts one shared EvdevReader for the taps. Until a reader serves key taps, trust comes from a
 * probe that opens the nodes and is cached until inotify reports a change in the folder; after
 * that the reader itself is asked. createTap() starts the reader if needed, adds the tap to the
 * chain and waits until the reader is configured. readerMutex_ may be held while probeMutex_ is
 * taken, so code holding probeMutex_ must not take readerMutex_.
 */
#include "platform/linux/evdev/EvdevInputSource.h"

#include "platform/linux/InputTapChain.h"
#include "platform/linux/evdev/EvdevReader.h"

#include <grp.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace clatterly {

namespace {

// A prefix test: "event3" passes, while "mouse0", "js0" and the "by-id" folder do not.
bool isEventNode(const std::filesystem::path& path) {
    return path.filename().string().rfind("event", 0) == 0;
}

std::string currentUserName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        // pw_name points into the local buffer; the returned string copies it before the buffer
        // goes away.
        return found->pw_name;
    }
    const char* user = std::getenv("USER");
    // As a last resort the literal "$USER" goes into the help text, where a shell expands it when
    // the command is pasted.
    return user != nullptr && user[0] != '\0' ? user : "$USER";
}

// Without an id the group database gave no match, and the help text cannot compare memberships.
struct DeviceGroup {
    std::string name = "input";
    std::optional<gid_t> id;
};

// The group that may read the devices: the refused node's own group, else "input".
DeviceGroup deviceGroup(const std::filesystem::path& refusedNode) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    struct stat status {};
    // Group 0 is passed over, as the advice would otherwise be to add the user to root's group. A
    // node udev has not yet given its group looks like that too. stat needs no read permission on
    // the node itself.
    if (!refusedNode.empty() && ::stat(refusedNode.c_str(), &status) == 0 && status.st_gid != 0 &&
        getgrgid_r(status.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return {found->gr_name, found->gr_gid};
    }
    if (getgrnam_r("input", &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return {found->gr_name, found->gr_gid};
    }
    return {};
}

bool processHasGroup(gid_t id) {
    // getgroups may leave out the effective group, so it is compared separately.
    if (getegid() == id) {
        return true;
    }
    // The first call only asks for the number of groups. A failure gives -1, which the max turns
    // into an empty list.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(count, 0), id) !=
           groups.begin() + std::max(count, 0);
}

// Whether the group database lists the user in the group (it may since this session began).
bool userListedInGroup(const std::string& user, gid_t id) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the list is too short, the call fails and sets count to the size needed: with 70 groups
    // the first try returns -1, count becomes 70, and the second try fits. The effective group
    // passed in is part of the result as well, which does not matter to missingPermissionHelp,
    // since it also requires that the process lacks the group.
    if (getgrouplist(user.c_str(), getegid(), groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(user.c_str(), getegid(), groups.data(), &count) < 0) {
            return false;
        }
    }
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), id) != groups.end();
}

}  // namespace

EvdevInputSource::EvdevInputSource(std::filesystem::path inputDir, EvdevOpener opener)
    : inputDir_(std::move(inputDir)),
      opener_(std::move(opener)),
      chain_(InputTapChain::create([this] { wakeReader(); })) {
    // The folder watch tells when a new probe is worth its cost: opening a node wakes a
    // device the kernel has suspended. Without it (no folder, or not readable) every
    // question probes, which then costs nothing.
    folderWatch_.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // IN_ATTRIB catches a node whose group or mode changes after it was created. Opening and
    // closing are not watched, so a probe does not mark its own result as outdated.
    if (folderWatch_ && inotify_add_watch(folderWatch_.get(), inputDir_.c_str(),
                                          IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO |
                                              IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        folderWatch_.reset();
    }
}

EvdevInputSource::~EvdevInputSource() {
    // The chain's wake callback holds a plain pointer to this object, so the chain is detached
    // before anything is torn down.
    chain_->detach();
    // Declared before the lock, so it is destroyed after the mutex is released. Dropping the
    // reader under the lock could block a reader thread that is itself waiting in wakeReader.
    std::shared_ptr<EvdevReader> reader;
    std::lock_guard lock(readerMutex_);
    reader = std::move(reader_);
}

void EvdevInputSource::wakeReader() {
    std::lock_guard lock(readerMutex_);
    // There is no reader until the first tap succeeds, and then there is nothing to wake.
    if (reader_) {
        reader_->wake();
    }
}

// One readable keyboard settles the answer, whatever was refused before it. With event0 refused,
// event1 a mouse and event2 a readable keyboard, the result is KeyboardReadable; without event2 it
// is NoPermission naming event0.
EvdevInputSource::Probe EvdevInputSource::probe() const {
    Probe result;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(inputDir_, error)) {
        if (!isEventNode(entry.path())) {
            continue;
        }
        auto opened = opener_(entry.path());
        if (opened.device && opened.device->isKeyboard()) {
            return {Access::KeyboardReadable, {}};
        }
        if (opened.status == EvdevDevice::OpenStatus::NoPermission && result.refusedNode.empty()) {
            result = {Access::NoPermission, entry.path()};
        }
    }
    // The folder itself could not be listed, so it stands in as the refused node and its group is
    // the one looked up for the help text.
    if (error == std::errc::permission_denied) {
        result = {Access::NoPermission, inputDir_};
    }
    return result;
}

EvdevInputSource::Probe EvdevInputSource::cachedProbe() {
    std::lock_guard lock(probeMutex_);
    bool changed = !folderWatch_ || !lastProbe_;
    if (folderWatch_) {
        alignas(inotify_event) char buffer[4096];
        // The events' contents do not matter, only that there were some. The queue is emptied
        // before probing, so a change that arrives during the probe stays queued and causes
        // another one next time.
        while (::read(folderWatch_.get(), buffer, sizeof buffer) > 0) {
            changed = true;
        }
    }
    if (changed) {
        lastProbe_ = probe();
    }
    return *lastProbe_;
}

std::shared_ptr<EvdevReader> EvdevInputSource::readerWithKeyboardTaps() {
    std::lock_guard lock(readerMutex_);
    // A reader whose taps want no keys says nothing about keyboards, so isTrusted falls back to
    // the probe. The shared pointer keeps the reader alive after the lock is gone.
    if (reader_ && (chain_->combinedMask() & kKeyMask) != 0) {
        return reader_;
    }
    return nullptr;
}

bool EvdevInputSource::isTrusted() {
    // While keyboards are being read, the reader knows; nothing is opened to ask.
    if (auto reader = readerWithKeyboardTaps()) {
        const auto access = reader->access();
        // One open keyboard outweighs refused nodes, and a good answer clears the earlier refusal,
        // so the count starts afresh.
        if (access.keyboardOpen || !access.refused) {
            refusalSeen_ = false;
            return true;
        }
        // A refusal counts once it outlived one check: udev creates a new node readable
        // by root only and gives it its group a moment later.
        if (!refusalSeen_.exchange(true)) {
            // On the first refused check exchange returns false: the reader tries the nodes again
            // and the answer is still yes. If the next check finds them refused too, exchange
            // returns true and the answer is no.
            reader->retryRefused();
            return true;
        }
        return false;
    }
    return cachedProbe().access != Access::NoPermission;
}

// createTap calls this with readerMutex_ held, so nothing in here may lock that mutex.
std::string EvdevInputSource::missingPermissionHelp() {
    std::filesystem::path refusedNode = cachedProbe().refusedNode;
    const std::string user = currentUserName();
    const DeviceGroup group = deviceGroup(refusedNode);
    // The database already lists the user but this process lacks the group, because a session
    // takes its groups at login. Running usermod again would change nothing then, so only a new
    // login is advised.
    if (group.id && userListedInGroup(user, *group.id) && !processHasGroup(*group.id)) {
        return "Key sounds are off: " + user + " is in the \"" + group.name +
               "\" group, but this session began before that. Log out and in again to let "
               "Clatterly read the keyboard devices in " +
               inputDir_.string() + ".";
    }
    return "Key sounds are off: user " + user + " may not read the keyboard devices in " +
           inputDir_.string() + ". Add " + user + " to the \"" + group.name +
           "\" group with \"sudo usermod -aG " + group.name + " " + user +
           "\", then log out and in again.";
}

void EvdevInputSource::setUnblockedKeyboardHandler(UnblockedKeyboardHandler handler) {
    std::lock_guard lock(unblockedMutex_);
    unblocked_ = std::move(handler);
}

// Returns null when the devices are refused. No reader is stored in that case, so a later call
// checks the permission again.
std::unique_ptr<InputTap> EvdevInputSource::createTap(uint64_t eventMask, TapOptions options,
                                                      Handler handler) {
    {
        std::lock_guard lock(readerMutex_);
        if (!reader_) {
            const Probe found = cachedProbe();
            if (found.access == Access::NoPermission) {
                std::fprintf(stderr, "Clatterly: %s\n", missingPermissionHelp().c_str());
                return nullptr;
            }
            if (found.access == Access::NoKeyboard && !toldNoKeyboard_) {
                toldNoKeyboard_ = true;
                std::fprintf(stderr,
                             "Clatterly: no keyboard in %s yet; key sounds start when one is "
                             "plugged in\n",
                             inputDir_.c_str());
            }
            // The handler may be set or changed after the reader started.
            reader_ = std::make_shared<EvdevReader>(chain_, inputDir_, opener_,
                                                    [this](const UnblockedKeyboard& keyboard) {
                                                        // The handler is copied and called without the lock,
                                                        // so it may itself call setUnblockedKeyboardHandler
                                                        // without a deadlock.
                                                        UnblockedKeyboardHandler handler;
                                                        {
                                                            std::lock_guard lock(unblockedMutex_);
                                                            handler = unblocked_;
                                                        }
                                                        if (handler) {
                                                            handler(keyboard);
                                                        }
                                                    });
        }
    }
    // readerMutex_ is free again by now: the chain's wake callback locks it, and a wake from
    // inside add would otherwise deadlock.
    auto tap = chain_->add(eventMask, options, std::move(handler));
    std::shared_ptr<EvdevReader> reader;
    {
        std::lock_guard lock(readerMutex_);
        reader = reader_;
    }
    // Without the lock: the reader may need it to finish a handler before it configures.
    if (reader) {
        reader->waitUntilConfigured();
    }
    return tap;
}

}  // namespace clatterly
