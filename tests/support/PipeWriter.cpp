/*
 * Delivers a command to a named pipe in full, going on after short writes and interruptions, and
 * starts over up to ten times if the reader vanished before it took a byte.
 */
#include "support/PipeWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace clatterly::test {

bool writeCommand(const std::filesystem::path& pipe, const std::string& bytes) {
    // A reader that went away must give an error, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        size_t written = 0;
        bool lost = false;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // Retry only if nothing was written: after a partial write, a second attempt would
                // send the beginning twice.
                lost = written == 0 && n < 0 && errno == EPIPE;
                break;
            }
        }
        ::close(fd);
        if (written == bytes.size()) {
            return true;
        }
        if (!lost) {
            return false;
        }
    }
    return false;
}

}  // namespace clatterly::test
