/*
 * Starts a program with its output and errors on two pipes, reads both until they close, then
 * waits for the program to end. One deadline covers reading and waiting; when it passes, the
 * program's whole process group is killed. The result is empty if the program could not be
 * started; otherwise it holds what was collected, even after a timeout.
 */
#include "platform/linux/apt/CommandRunner.h"

#include "base/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace clatterly {

namespace {

using Clock = std::chrono::steady_clock;

// Output beyond this is not read into memory; the program is not ours to trust.
constexpr size_t kMaximumOutput = 1 << 20;

}  // namespace

std::optional<CommandOutcome> runCommandWithTimeLimit(const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds timeLimit) {
    int outPipe[2];
    int errPipe[2];
    // The emptiness test comes first, since argv[0] is read below. O_CLOEXEC keeps the pipe's
    // original descriptors out of the child, which gets just the copies made by dup2.
    if (argv.empty() || ::pipe2(outPipe, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return std::nullopt;
    }
    UniqueFd outRead(outPipe[0]);
    UniqueFd outWrite(outPipe[1]);
    UniqueFd errRead(errPipe[0]);
    UniqueFd errWrite(errPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    // Its own process group, so the time limit ends whatever it started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means that the child's own pid becomes the group id, which the kill(-pid) below
    // relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> arguments;
    for (const auto& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must drop its write ends, or the reads below would never see end of file and each
    // run would last until the time limit.
    outWrite.reset();
    errWrite.reset();
    if (spawned != 0) {
        return std::nullopt;
    }

    CommandOutcome outcome;
    const auto deadline = Clock::now() + timeLimit;
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    std::string* sinks[2] = {&outcome.output, &outcome.errors};
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Less than a full millisecond left is cut to 0 and counts as timed out.
        if (left <= 0) {
            outcome.timedOut = true;
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                // Past the limit the data is still read but dropped, so the program does not block
                // on a full pipe. The size is tested before appending, so the text can exceed the
                // limit by up to one buffer less a byte.
                if (sinks[i]->size() < kMaximumOutput) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                }
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so the closed pipe no longer wakes the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // One that closed its output may still run: it gets what is left of the time limit.
    int status = 0;
    while (!outcome.timedOut) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            break;
        }
        if (Clock::now() >= deadline) {
            outcome.timedOut = true;
            break;
        }
        ::usleep(5000);
    }
    if (outcome.timedOut) {
        ::kill(-pid, SIGKILL);
        // Collects the killed child so that it does not stay behind as a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Death by a signal also gives -1, as WIFEXITED holds just for a normal exit.
    outcome.exitStatus = !outcome.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace clatterly
