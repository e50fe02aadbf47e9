/*
 * Runs a program for a test and gathers what it prints. The constructor merges the environment,
 * sets up pipes and spawns the program; a reader thread then appends both output streams to
 * strings that the text getters copy under the same mutex. The waiting methods poll those strings
 * or the process state until a time limit. Once an exit status is stored, the process id is no
 * longer signalled or waited for, since the system may give it to another process.
 */
#include "support/ChildProcess.h"

#include "support/WaitFor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

extern char** environ;

namespace clatterly::test {

ChildProcess::ChildProcess(std::vector<std::string> argv,
                           const std::map<std::string, std::string>& environment, bool pipeStdin) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals != std::string::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : environment) {
        if (value.empty()) {
            merged.erase(name);
        } else {
            merged[name] = value;
        }
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : merged) {
        envStrings.push_back(name + "=" + value);
    }
    // These pointers borrow from the strings above, which must not change until the spawn is done.
    // Both arrays need a null pointer at the end.
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& s : argv) {
        args.push_back(s.data());
    }
    args.push_back(nullptr);

    int out[2];
    int err[2];
    int in[2] = {-1, -1};
    // O_CLOEXEC keeps the original descriptors out of the started program. The copies made by dup2
    // do not carry the flag and stay open there.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        (pipeStdin && ::pipe2(in, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (pipeStdin) {
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    // The parent's copies of the child's pipe ends are closed next. With a write end still open
    // here, the reader would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (pipeStdin) {
        ::close(in[0]);
        stdinFd_ = in[1];
    }
    // posix_spawn returns its error instead of setting errno. No reader is started here, so the
    // read ends are closed at once.
    if (rc != 0) {
        pid_ = -1;
        ::close(out[0]);
        ::close(err[0]);
        return;
    }
    // The descriptors are passed by value, and the reader closes them when their streams end.
    reader_ = std::thread([this, o = out[0], e = err[0]] { readOutput(o, e); });
}

ChildProcess::~ChildProcess() {
    closeStdin();
    if (pid_ > 0 && !exitStatus_) {
        ::kill(pid_, SIGTERM);
        if (!waitForExit(5)) {
            ::kill(pid_, SIGKILL);
            waitForExit(5);
        }
    }
    // Joined last, because the thread uses the mutex and strings of this object.
    if (reader_.joinable()) {
        reader_.join();
    }
}

void ChildProcess::readOutput(int stdoutFd, int stderrFd) {
    pollfd fds[2] = {{stdoutFd, POLLIN, 0}, {stderrFd, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        // Retries when a signal interrupts the wait.
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips a negative descriptor, which is how a finished stream is taken out.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                (i == 0 ? stdout_ : stderr_).append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    outputClosed_ = true;
}

std::string ChildProcess::stdoutText() const {
    std::lock_guard lock(mutex_);
    return stdout_;
}

std::string ChildProcess::stderrText() const {
    std::lock_guard lock(mutex_);
    return stderr_;
}

std::vector<std::string> ChildProcess::stdoutLines() const {
    const std::string text = stdoutText();
    std::vector<std::string> lines;
    size_t start = 0;
    // Text after the last newline is left out: "a\nb" gives just "a".
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

bool ChildProcess::waitForStdoutLine(const std::string& line, double timeoutSeconds) const {
    return waitFor(
        [&] {
            for (const auto& l : stdoutLines()) {
                if (l == line) {
                    return true;
                }
            }
            return false;
        },
        timeoutSeconds);
}

bool ChildProcess::waitForStderr(const std::string& text, double timeoutSeconds) const {
    return waitFor([&] { return stderrText().find(text) != std::string::npos; }, timeoutSeconds);
}

void ChildProcess::writeStdin(const std::string& text) {
    if (stdinFd_ >= 0) {
        [[maybe_unused]] ssize_t n = ::write(stdinFd_, text.data(), text.size());
    }
}

void ChildProcess::closeStdin() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
}

void ChildProcess::signal(int signalNumber) {
    if (pid_ > 0 && !exitStatus_) {
        ::kill(pid_, signalNumber);
    }
}

std::optional<int> ChildProcess::waitForExit(double timeoutSeconds) {
    if (pid_ <= 0 || exitStatus_) {
        return exitStatus_;
    }
    waitFor(
        [&] {
            int status = 0;
            // WNOHANG makes the call return at once, so waitFor keeps control of the time limit.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // A process ended by SIGTERM (15) gives 128 + 15 = 143.
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return exitStatus_.has_value();
        },
        timeoutSeconds);
    if (exitStatus_) {
        // The pipes close when the process ends, unless a child of it still holds them.
        waitFor([&] { return outputClosed_.load(); }, 1);
    }
    return exitStatus_;
}

}  // namespace clatterly::test
