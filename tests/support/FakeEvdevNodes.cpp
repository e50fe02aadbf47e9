/*
 * Imitates a folder of input devices with empty files, whose creation, mode change and removal the
 * kernel reports to a real inotify watch. The code under test opens nodes through opener(), which
 * looks up the scripted answer by file name and, for a keyboard, returns the read end of a new
 * pipe. The write end stays in writers_ for typeKey. The mutex guards the tables, as opens may
 * come from another thread. The opener captures this object, so it must not be used after it.
 */
#include "support/FakeEvdevNodes.h"

#include "support/TempHome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace clatterly::test {

namespace fs = std::filesystem;

FakeEvdevNodes::FakeEvdevNodes() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string, which then
    // holds the real path.
    std::string pattern = (fs::temp_directory_path() / "clatterly-input-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a folder for test input nodes";
    }
    folder_ = pattern;
}

FakeEvdevNodes::~FakeEvdevNodes() {
    for (auto& [name, fd] : writers_) {
        ::close(fd);
    }
    std::error_code error;
    fs::remove_all(folder_, error);
}

void FakeEvdevNodes::plug(const std::string& name, Answer answer) {
    // The answer is stored before the file exists. A watcher may open the node as soon as it
    // appears and would otherwise get NotInput.
    setAnswer(name, answer);
    writeFile(folder_ / name, "");
}

void FakeEvdevNodes::change(const std::string& name, Answer answer) {
    setAnswer(name, answer);
    EXPECT_EQ(::chmod((folder_ / name).c_str(), 0640), 0);
}

void FakeEvdevNodes::unplug(const std::string& name) {
    fs::remove(folder_ / name);
    std::lock_guard lock(mutex_);
    if (auto it = writers_.find(name); it != writers_.end()) {
        ::close(it->second);
        writers_.erase(it);
    }
}

void FakeEvdevNodes::typeKey(const std::string& name, uint16_t code) {
    int fd = -1;
    {
        std::lock_guard lock(mutex_);
        // Throws if no keyboard was opened under this name, so wait with waitForOpens first.
        fd = writers_.at(name);
    }
    // Value 1 is a press, and SYN_REPORT completes the batch for the reader. No release is sent.
    const input_event records[] = {{{}, EV_KEY, code, 1}, {{}, EV_SYN, SYN_REPORT, 0}};
    EXPECT_EQ(::write(fd, records, sizeof records), static_cast<ssize_t>(sizeof records));
}

int FakeEvdevNodes::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

bool FakeEvdevNodes::waitForOpens(const std::string& name, int count) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, std::chrono::seconds(10),
                            [&] { return opensOf_[name] >= count; });
}

EvdevOpener FakeEvdevNodes::opener() {
    return [this](const fs::path& path) { return open(path); };
}

void FakeEvdevNodes::setAnswer(const std::string& name, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[name] = answer;
}

EvdevDevice::OpenResult FakeEvdevNodes::open(const fs::path& path) {
    const std::string name = path.filename().string();
    EvdevDevice::OpenResult result;
    std::lock_guard lock(mutex_);
    ++opens_;
    ++opensOf_[name];
    // Waiters wake here but cannot go on until the lock is released at return, by which time the
    // pipe's write end is in writers_.
    opened_.notify_all();
    switch (answers_.count(name) ? answers_[name] : Answer::NotInput) {
        case Answer::Refused:
            result.status = EvdevDevice::OpenStatus::NoPermission;
            break;
        case Answer::NotInput:
            result.status = EvdevDevice::OpenStatus::NotInput;
            break;
        case Answer::Keyboard: {
            int fds[2];
            EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
            // A reopened node gets a new pipe. Closing the previous write end brings the earlier
            // reader to end of file.
            if (auto old = writers_.find(name); old != writers_.end()) {
                ::close(old->second);
            }
            writers_[name] = fds[1];
            result.device = EvdevDevice::fromDescriptor(
                UniqueFd(fds[0]), EvdevDeviceKind{true, false, false}, name, path);
            result.status = EvdevDevice::OpenStatus::Opened;
            break;
        }
    }
    return result;
}

}  // namespace clatterly::test
