/*
 * Sends one JSON line to the Clatterly process of the same user and reads one JSON line back.
 * request() drives the exchange: it prepares the folder, connects, checks the peer's user, sends,
 * receives and validates, with one deadline shared by the connection retries and the reply. When
 * nobody listens, the lock file decides between a process that is still starting, which is
 * retried, and none at all. No state is kept between calls.
 */
#include "control/InstanceChannel.h"

#include "base/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

namespace clatterly::InstanceChannel {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Zero once the deadline has passed: poll() takes a negative timeout as endless waiting, so a
// deadline missed by 5 ms must not reach it as -5.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Reply failed(std::string problem) {
    Reply reply;
    reply.status = Reply::Status::Failed;
    reply.problem = std::move(problem);
    return reply;
}

bool sendAll(int fd, const std::string& bytes, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, so the loop resumes at `sent`. MSG_NOSIGNAL
        // turns a peer that has hung up into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd waitFd{fd, POLLOUT, 0};
            if (::poll(&waitFd, 1, millisecondsLeft(deadline)) <= 0) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Reads up to and without the first newline; nothing on timeout, hang-up or overflow.
std::optional<std::string> receiveLine(int fd, Clock::time_point deadline) {
    std::string line;
    char buffer[4096];
    for (;;) {
        pollfd waitFd{fd, POLLIN, 0};
        const int ready = ::poll(&waitFd, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        line.append(buffer, static_cast<size_t>(n));
        // Whatever follows the newline is dropped, since a connection carries one reply. The
        // length limit is tested only when no newline has come, so it bounds an unfinished line.
        if (const auto end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            return line;
        }
        if (line.size() > maximumMessageLength) {
            return std::nullopt;
        }
    }
}

}  // namespace

std::optional<std::string> preparePrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create " + folder.string() + ": " + std::strerror(errno);
    }
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link fails the folder test below even if it
    // leads to a folder.
    if (::lstat(folder.c_str(), &info) != 0) {
        return "cannot use " + folder.string() + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return folder.string() + " is not a folder";
    }
    if (info.st_uid != ::geteuid()) {
        return folder.string() + " belongs to another user";
    }
    // Ownership is settled by now, so the mode may be changed: 0755 & 077 leaves 055 and calls
    // chmod, 0700 leaves 0.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return "cannot make " + folder.string() + " private: " + std::strerror(errno);
    }
    return std::nullopt;
}

bool peerIsThisUser(int socketFd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return false;
    }
    return credentials.uid == ::geteuid();
}

// Line breaks inside strings are escaped by the serialiser, so the only raw newline is the one
// that ends the message.
std::string encode(const nlohmann::json& message) {
    // Invalid UTF-8 in a file name is replaced rather than failing the whole request.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<long> runningLockHolder(const fs::path& folder) {
    std::ifstream lock(folder / lockFileName);
    long pid = 0;
    if (!(lock >> pid) || pid <= 0) {
        return std::nullopt;
    }
    // Signal 0 delivers nothing and only tests for the process. ESRCH alone means it is gone; with
    // EPERM it exists.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        return std::nullopt;
    }
    return pid;
}

Reply request(const nlohmann::json& message, std::chrono::milliseconds timeout,
              const fs::path& folder) {
    const auto deadline = Clock::now() + timeout;
    if (auto problem = preparePrivateFolder(folder)) {
        return failed(*problem);
    }
    const fs::path socketPath = folder / socketFileName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so one exactly as long as sun_path is refused;
    // cut short, it would name another socket.
    if (socketPath.native().size() >= sizeof address.sun_path) {
        return failed("the socket path " + socketPath.string() + " is too long");
    }
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);

    UniqueFd fd;
    for (;;) {
        fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) {
            return failed(std::string("cannot create a socket: ") + std::strerror(errno));
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            break;
        }
        const int error = errno;
        // ENOENT means there is no socket file, ECONNREFUSED that nobody listens on it. These,
        // EAGAIN and EINTR go on to the lock check; other errors end the request.
        if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN && error != EINTR) {
            return failed("cannot reach Clatterly at " + socketPath.string() + ": " +
                          std::strerror(error));
        }
        // Nobody listens. A live lock holder is a Clatterly that is still starting up.
        const auto holder = runningLockHolder(folder);
        if (!holder) {
            return Reply{};
        }
        // Tested after an attempt, so even a timeout of zero tries to connect once.
        if (Clock::now() >= deadline) {
            return failed("Clatterly (process " + std::to_string(*holder) +
                          ") is running but does not answer");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Checked before sending, so another user's process never receives the request.
    if (!peerIsThisUser(fd.get())) {
        return failed(socketPath.string() + " is served by another user's process");
    }
    if (!sendAll(fd.get(), encode(message), deadline)) {
        return failed("Clatterly did not take the request");
    }
    const auto line = receiveLine(fd.get(), deadline);
    if (!line) {
        return failed("Clatterly did not answer in time");
    }
    Reply reply;
    // With exceptions off, malformed text gives a discarded value, which fails the object test
    // below. An "ok" of false still counts as Answered: a reply came, whatever it says.
    reply.message = nlohmann::json::parse(*line, nullptr, false);
    if (!reply.message.is_object() || !reply.message.contains("ok") ||
        !reply.message["ok"].is_boolean()) {
        return failed("Clatterly gave an answer that is not understood");
    }
    reply.status = Reply::Status::Answered;
    return reply;
}

}  // namespace clatterly::InstanceChannel
