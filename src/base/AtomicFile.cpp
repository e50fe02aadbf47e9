#include "base/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

bool writeAll(int fd, std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A short write without an error code means the disk is full.
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

// Flushes the folder's entries, so that a rename or link in it is on disk. Best effort: some
// file systems cannot flush a folder, and the content itself is already safe.
void flushFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::optional<AtomicWriteFailure> writeFileAtomically(const fs::path& file, std::string_view bytes,
                                                      mode_t mode, ExistingFile existing) {
    fs::path temporary = file;
    if (existing == ExistingFile::Keep) {
        temporary += "." + std::to_string(::getpid());
    }
    temporary += ".tmp";
    const auto fail = [&](AtomicWriteStep step, std::error_code error) {
        ::unlink(temporary.c_str());
        return AtomicWriteFailure{step, error, temporary};
    };

    // Replacing, the temporary file is this file's alone and what an earlier write left is
    // overwritten. Keeping, the name is this process's, and is made anew, never followed.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (existing == ExistingFile::Keep) {
        ::unlink(temporary.c_str());
        flags |= O_EXCL | O_NOFOLLOW;
    } else {
        flags |= O_TRUNC;
    }
    const int fd = ::open(temporary.c_str(), flags, mode);
    if (fd < 0) {
        return AtomicWriteFailure{AtomicWriteStep::Write, lastError(), temporary};
    }
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const std::error_code writeError = lastError();
    ::close(fd);
    if (!written) {
        return fail(AtomicWriteStep::Write, writeError);
    }
    if (existing == ExistingFile::Keep) {
        if (::link(temporary.c_str(), file.c_str()) != 0) {
            return fail(AtomicWriteStep::Place, lastError());
        }
        ::unlink(temporary.c_str());
    } else if (::rename(temporary.c_str(), file.c_str()) != 0) {
        return fail(AtomicWriteStep::Place, lastError());
    }
    flushFolder(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    return std::nullopt;
}

}  // namespace clatterly
