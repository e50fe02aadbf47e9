#pragma once

#include "platform/linux/evdev/EvdevDevice.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace clatterly::test {

// A folder of stand-in event nodes (plain files) and an opener that answers for them from a
// table: a keyboard read from a pipe, a refusal (EACCES), or a node that is no input device.
// The folder is real, so the evdev back end's inotify watch sees nodes come, change and go.
class FakeEvdevNodes {
  public:
    enum class Answer { Keyboard, Refused, NotInput };

    FakeEvdevNodes();
    ~FakeEvdevNodes();
    FakeEvdevNodes(const FakeEvdevNodes&) = delete;
    FakeEvdevNodes& operator=(const FakeEvdevNodes&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // A node appears (inotify IN_CREATE) answering as given.
    void plug(const std::string& name, Answer answer);
    // The node's permissions change (IN_ATTRIB), and with them the answer.
    void change(const std::string& name, Answer answer);
    // The node goes, and a keyboard read from it reaches end of file.
    void unplug(const std::string& name);
    // Presses one key (a Linux key code) on the keyboard behind the node.
    void typeKey(const std::string& name, uint16_t code);

    // How often nodes were opened (or refused) in all.
    int opens() const;
    // Waits (generously) until the node was opened or refused `count` times in all.
    bool waitForOpens(const std::string& name, int count);

    EvdevOpener opener();

  private:
    void setAnswer(const std::string& name, Answer answer);
    EvdevDevice::OpenResult open(const std::filesystem::path& path);

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> writers_;
    std::map<std::string, int> opensOf_;
    int opens_ = 0;
};

}  // namespace clatterly::test
