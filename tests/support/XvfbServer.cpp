/*
 * Starts an Xvfb child on a display number the server picks itself, and takes it as started only
 * after a test connection succeeds. The constructor reads the number from a pipe; on failure it
 * sets error_ and leaves display_ empty. kill() ends and reaps the server, then puts a lock file
 * in its place, which the destructor removes.
 */
#include "support/XvfbServer.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace clatterly::test {

namespace {
constexpr int kStartTimeoutMs = 20000;
}

XvfbServer::XvfbServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // Only the write end goes to the server, which writes its display number there when
    // it is ready for clients.
    const std::string displayFd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb",     "-displayfd", displayFd, "-nolisten", "tcp",
                                     "-noreset", "-screen",    "0",       "640x480x24"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        // Clears close-on-exec in the child alone, so the server inherits the write end across
        // exec.
        fcntl(fds[1], F_SETFD, 0);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // With the parent's copy closed, a server that exits early gives end of file at once instead
    // of a wait until the deadline.
    close(fds[1]);
    if (pid_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        return;
    }

    std::string number;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // The number may arrive in pieces; only the newline marks it complete, so "9" could still
    // become "99".
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char buffer[16];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        number.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        error_ = "Xvfb did not report a display";
        kill();
        return;
    }
    number.pop_back();
    const std::string name = ":" + number;
    Display* probe = XOpenDisplay(name.c_str());
    if (probe == nullptr) {
        error_ = "Xvfb on " + name + " does not answer";
        kill();
        return;
    }
    XCloseDisplay(probe);
    // Set last, so the kill() calls on the failure paths above reserve nothing.
    display_ = name;
}

XvfbServer::~XvfbServer() {
    kill();
    if (!reservation_.empty()) {
        unlink(reservation_.c_str());
    }
}

void XvfbServer::kill() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Reaping comes before the reservation, so the server has finished with its own lock file by
    // then.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    reserveDisplay();
}

// X servers skip a display number whose lock file names a live process (here: this test),
// so a server another test starts in parallel cannot answer on the dead one's name.
void XvfbServer::reserveDisplay() {
    if (display_.empty() || !reservation_.empty()) {
        return;
    }
    const std::string lock = "/tmp/.X" + display_.substr(1) + "-lock";
    // O_EXCL leaves a lock that already exists untouched; reservation_ then stays empty and the
    // destructor does not delete another server's file.
    const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) {
        return;
    }
    char pid[12];
    // Lock files hold the process id padded to ten characters plus a newline: 4321 becomes six
    // spaces, the digits and the newline, 11 bytes, with one left for the terminator.
    const int length = snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(fd, pid, static_cast<size_t>(length)) == length;
    close(fd);
    if (written) {
        reservation_ = lock;
    } else {
        unlink(lock.c_str());
    }
}

}  // namespace clatterly::test
