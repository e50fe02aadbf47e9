#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace clatterly::test {

// A program started by a test, with its standard output and error collected by a reader
// thread. The destructor ends it by its process id (SIGTERM, then SIGKILL) and reaps it.
class ChildProcess {
  public:
    // `argv[0]` is the program path. `environment` entries are added to (or replace those
    // of) the test's own environment; an empty value removes the variable.
    explicit ChildProcess(std::vector<std::string> argv,
                          const std::map<std::string, std::string>& environment = {},
                          bool pipeStdin = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    std::string stdoutText() const;
    std::string stderrText() const;
    // Complete lines of standard output so far.
    std::vector<std::string> stdoutLines() const;

    // Waits until standard output holds this exact line (or `timeoutSeconds` pass).
    bool waitForStdoutLine(const std::string& line, double timeoutSeconds = 10) const;
    // Waits until standard error contains the text.
    bool waitForStderr(const std::string& text, double timeoutSeconds = 10) const;

    void writeStdin(const std::string& text);
    void closeStdin();
    void signal(int signalNumber);

    // The exit status (or 128 + the signal that ended it) once the process has ended; its
    // output is then complete.
    std::optional<int> waitForExit(double timeoutSeconds = 10);

  private:
    void readOutput(int stdoutFd, int stderrFd);

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    std::optional<int> exitStatus_;
    mutable std::mutex mutex_;
    std::string stdout_;
    std::string stderr_;
    std::atomic<bool> outputClosed_{false};
    std::thread reader_;
};

}  // namespace clatterly::test
