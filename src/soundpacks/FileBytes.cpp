#include "soundpacks/FileBytes.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace clatterly {

namespace {

struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

Result<std::string, FileReadError> readFileBytes(const std::filesystem::path& file) {
    const FileDescriptor descriptor{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (descriptor.fd < 0) {
        return FileReadError{"cannot open '" + file.string() + "': " + std::strerror(errno)};
    }
    std::string bytes;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(descriptor.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return FileReadError{"cannot read '" + file.string() + "': " + std::strerror(errno)};
        }
        if (n == 0) {
            break;
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

}  // namespace clatterly
