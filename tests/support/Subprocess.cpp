/*
 * Runs a child process and captures its standard output and error through two non-blocking pipes.
 * The constructor starts the child; wait(), output(), errors() and waitForOutput() move whatever
 * has arrived into out_ and err_, so no reader thread is needed. Once wait() has set status_, the
 * child is reaped and its pid may be reused, so signal() and the destructor leave it alone.
 */
#include "support/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace clatterly::test {

namespace {

// Stops at end of file (0) and when the pipe is empty for now (-1), which requires a non-blocking
// descriptor.
void drainInto(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
        } else {
            return;
        }
    }
}

}  // namespace

Subprocess::Subprocess(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& environment) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec drops the child's original pipe ends at exec; the copies dup2 makes do not
    // inherit the flag and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // An overridden variable is left out here, so its name does not appear twice.
        if (environment.count(name) == 0) {
            envStrings.push_back(entry);
        }
    }
    for (const auto& [name, value] : environment) {
        envStrings.push_back(name + "=" + value);
    }
    // These pointers lead into envStrings, which must not change from here on.
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child gets its own process group, so Ctrl-C on the terminal does not reach it. The
    // program is tried as a path first, then searched for in this process's PATH.
    if (pid_ == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::setpgid(0, 0);
        ::execve(argp[0], argp.data(), envp.data());
        ::execvpe(argp[0], argp.data(), envp.data());
        // Reached only when both exec calls failed; 127 is the shell's code for a command not
        // found.
        _exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
    ::fcntl(errFd_, F_SETFL, O_NONBLOCK);
}

Subprocess::~Subprocess() {
    // SIGKILL cannot be caught, so the wait ends, and it leaves no zombie.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ::close(outFd_);
    ::close(errFd_);
}

void Subprocess::signal(int signal) {
    if (!status_ && pid_ > 0) {
        ::kill(pid_, signal);
    }
}

void Subprocess::collect() {
    drainInto(outFd_, out_);
    drainInto(errFd_, err_);
}

std::optional<int> Subprocess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Death by a signal is reported as shells do: SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Emptying the pipes on each pass keeps a child with much output from blocking on a full
        // pipe and not exiting.
        collect();
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Picks up what was written between the last pass and the exit.
    collect();
    return status_;
}

std::string Subprocess::output() {
    collect();
    return out_;
}

std::string Subprocess::errors() {
    collect();
    return err_;
}

bool Subprocess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Searches all output so far, so text split over two reads is found.
        if (output().find(text) != std::string::npos) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         std::chrono::milliseconds timeout) {
    Subprocess process(argv, environment);
    CommandResult result;
    // After a timeout the status is -1 and the child still runs; the destructor kills it on
    // return.
    result.status = process.wait(timeout).value_or(-1);
    result.output = process.output() + process.errors();
    return result;
}

}  // namespace clatterly::test
