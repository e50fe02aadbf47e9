#pragma once

#include <sys/types.h>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace clatterly::test {

// A child process for black-box tests. Its standard output and error are collected in
// the background and can be read at any time; it is killed (SIGKILL) and reaped on
// destruction if still running. Only this process is ever signalled, by its pid.
class Subprocess {
  public:
    // `environment` entries are added to (or replace) the test's own environment.
    Subprocess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& environment = {});
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signal);

    // Waits for exit; returns the exit status (or 128 + signal), or nothing on timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    std::string output();  // standard output so far
    std::string errors();  // standard error so far

    // Polls the output until it holds `text`; false on timeout.
    bool waitForOutput(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    void collect();

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> status_;
};

// Runs a command to completion and returns its exit status and output; for fixtures.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace clatterly::test
