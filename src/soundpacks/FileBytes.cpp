/*
 * Reads a whole file into memory through a plain descriptor, testing the size limit once against
 * the reported size and again on the bytes that really arrive.
 */
#include "soundpacks/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

namespace clatterly {

namespace {

// Closes the descriptor on every return path. A copy would close it twice, so it stays a local
// constant.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

Result<std::string> readFileBytes(const std::filesystem::path& file, size_t maxBytes) {
    const FileDescriptor descriptor{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (descriptor.fd < 0) {
        return systemError(errno, "cannot open '" + file.string() + "'");
    }
    const auto tooLarge = [&](uint64_t size) {
        return Error{fileReadErrorDomain, fileReadErrorTooLarge,
                     "'" + file.string() + "' is too large (" + std::to_string(size) +
                         " bytes; at most " + std::to_string(maxBytes) + " are read)"};
    };
    // Only a regular file reports a size that can be compared; for pipes, devices or a failed
    // fstat the loop below enforces the limit alone.
    struct stat status {};
    if (::fstat(descriptor.fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<uint64_t>(status.st_size) > maxBytes) {
        return tooLarge(static_cast<uint64_t>(status.st_size));
    }
    std::string bytes;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(descriptor.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return systemError(errno, "cannot read '" + file.string() + "'");
        }
        if (n == 0) {
            break;
        }
        // bytes.size() never exceeds maxBytes, so the subtraction cannot wrap. With maxBytes
        // 20000, a first chunk of 16384 leaves 3616, and a second chunk of 3617 is refused.
        if (static_cast<size_t>(n) > maxBytes - bytes.size()) {
            return tooLarge(bytes.size() + static_cast<size_t>(n));
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

}  // namespace clatterly
