#pragma once

#include "support/Subprocess.h"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clatterly::test {

// The unprivileged account desktop tests run their compositors and programs as: compositors
// refuse to run as root. Run as root (as CI does), it is CLATTERLY_TEST_USER or
// "clatterly-test", created once (a system account without a home) when missing; run as
// anyone else, it is that user. error() says why there is none.
struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    bool switches = false;  // whether processes change to it (the tests run as root)
    std::string error;

    static const TestUser& get();
};

// A desktop login of the test user, private to one test (or group): a folder holding its
// home, XDG folders and a runtime folder (0700, owned by the user), and a private session
// bus run as the user (and on request a second bus for DBUS_SYSTEM_BUS_ADDRESS). Programs it
// starts run as the user with a clean environment (environment() plus what the caller adds)
// and end when the test process ends. The destructor ends the buses by their process ids
// and removes the folder; programs are ended by whoever holds them, before.
class UserSession {
  public:
    explicit UserSession(bool withSystemBus = false);
    ~UserSession();
    UserSession(const UserSession&) = delete;
    UserSession& operator=(const UserSession&) = delete;

    // Empty when the session is ready; otherwise why not.
    const std::string& error() const { return error_; }
    const TestUser& user() const { return user_; }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path runtimeDir() const { return root_ / "run"; }
    std::filesystem::path homeDir() const { return root_ / "home"; }
    // A folder the user may write to, for files handed between the test and its programs.
    std::filesystem::path scratchDir() const { return root_ / "scratch"; }
    const std::string& busAddress() const { return sessionBus_.address; }
    const std::string& systemBusAddress() const { return systemBus_.address; }

    // What every program of the session sees: home and XDG folders, the buses, PATH, a
    // UTF-8 locale, and the sanitizer options of the test run.
    std::map<std::string, std::string> environment() const;

    // Starts a program as the user with environment() and `extra` (which may replace).
    std::unique_ptr<Subprocess> start(const std::vector<std::string>& argv,
                                      const std::map<std::string, std::string>& extra = {}) const;
    // Runs a program as the user to its end.
    CommandResult run(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& extra = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Makes a file or folder (and what it holds) the user's.
    void handOver(const std::filesystem::path& path) const;

  private:
    struct Bus {
        std::unique_ptr<Subprocess> daemon;
        std::string address;
    };
    Bus startBus(const std::string& name);

    const TestUser& user_;
    std::filesystem::path root_;
    std::string error_;
    Bus sessionBus_;
    Bus systemBus_;
};

// Ends a program politely (SIGTERM), and at once (SIGKILL) when it does not go within the
// timeout; returns its exit status when it ended politely.
std::optional<int> endProcess(Subprocess& process,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace clatterly::test
