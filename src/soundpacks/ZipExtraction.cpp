/*
 * Unpacks a ZIP archive with libzip in two passes. The first reads the metadata of the entries,
 * drops links and names with nothing left, and checks the limits; the second creates folders and
 * streams each file to disk through writeEntry. Declared sizes are only used to refuse early,
 * while a byte budget shared by all files limits what is really written. Handles are held by
 * owning types, so the early returns release them.
 */
#include "soundpacks/ZipExtraction.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
    // zip_discard closes the archive without writing changes back and cannot fail, which suits a
    // read-only use.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// Owns one descriptor and closes it once; copying is deleted because two owners would close the
// same number twice.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int value) : fd(value) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        // A negative value means open failed and there is nothing to close.
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

Error zipError(std::string message) {
    return {zipErrorDomain, 1, std::move(message)};
}

// Archives made on Windows may separate folders with "\".
bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// The entry name as a path below the destination: "/" and "\" both separate folders;
// empty, "." and ".." components are dropped, which also strips leading separators. Empty
// when nothing remains.
fs::path safeRelativePath(std::string_view name) {
    // Dropping is not resolving: "/a/../b" gives the components "", "a", ".." and "b" and becomes
    // "a/b", not "b".
    fs::path result;
    size_t start = 0;
    // With "<=" a name ending in a separator yields one last empty component, which is dropped;
    // start then passes the size and the loop ends.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const std::string_view component = name.substr(start, end - start);
        if (!component.empty() && component != "." && component != "..") {
            result /= fs::path(std::string(component));
        }
        start = end + 1;
    }
    return result;
}

// What the first pass keeps of an entry for the second. `relative` is never empty in the stored
// list, and `size` is the declared size, 0 when the archive states none.
struct EntryInfo {
    zip_uint64_t index;
    fs::path relative;
    bool isDirectory;
    uint64_t size;
};

bool isSymbolicLink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return false;
    }
    // For entries made on Unix the upper 16 bits of the attributes hold the file mode: 0xA1FF0000
    // gives 0xA1FF, octal 120777, which is a link. Other systems use these bits differently, so
    // they are checked only for Unix.
    return system == ZIP_OPSYS_UNIX && S_ISLNK((attributes >> 16) & 0xffff);
}

Error pathError(const char* what, const fs::path& path, int error) {
    return systemError(error, std::string(what) + " '" + path.string() + "'");
}

std::string gib(uint64_t bytes) {
    // Only whole multiples are shortened: 1073741824 gives "1 GiB", 1610612736 gives "1610612736
    // bytes".
    if (bytes % (uint64_t{1} << 30) == 0) {
        return std::to_string(bytes >> 30) + " GiB";
    }
    return std::to_string(bytes) + " bytes";
}

std::string tooLarge(const ZipLimits& limits) {
    return "the archive unpacks to more than " + gib(limits.maxTotalBytes);
}

// Streams one entry into `target`, whose folder must already exist. `bytesLeft` is lowered for the
// caller too, so it carries over from one file to the next.
Status writeEntry(zip_t* archive, const EntryInfo& entry, const fs::path& target,
                  const ZipLimits& limits, uint64_t& bytesLeft) {
    // The entry is opened before the target, so one that cannot be opened does not truncate an
    // existing file.
    Entry file(zip_fopen_index(archive, entry.index, 0));
    if (!file) {
        return zipError(entry.relative.string() + ": " + zip_strerror(archive));
    }
    // Never write through a link: there are none unless someone raced us, and then we stop.
    FileDescriptor out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) {
        return pathError("cannot create", target, errno);
    }
    char chunk[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), chunk, sizeof chunk);
        if (n < 0) {
            return zipError(entry.relative.string() + ": " + zip_file_strerror(file.get()));
        }
        if (n == 0) {
            break;
        }
        // Checked before the chunk is written, so the files together never exceed the limit. With
        // 100000 bytes left, a full chunk of 65536 leaves 34464 and a second full chunk is
        // refused.
        if (static_cast<uint64_t>(n) > bytesLeft) {
            return zipError(tooLarge(limits));
        }
        bytesLeft -= static_cast<uint64_t>(n);
        // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        for (zip_int64_t written = 0; written < n;) {
            const ssize_t w = ::write(out.fd, chunk + written, static_cast<size_t>(n - written));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w < 0) {
                return pathError("cannot write", target, errno);
            }
            written += w;
        }
    }
    return {};
}

}  // namespace

Result<ZipExtracted> extractZipArchive(const fs::path& archivePath, const fs::path& destination,
                                       const ZipLimits& limits) {
    int openError = 0;
    Archive archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &openError));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        // The error text belongs to `error`, so it is copied into the message before
        // zip_error_fini releases it.
        std::string message = archivePath.string() + ": " + zip_error_strerror(&error);
        zip_error_fini(&error);
        return zipError(message);
    }

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) {
        return zipError(zip_strerror(archive.get()));
    }
    // Counts every entry, including folders and the links skipped later.
    if (static_cast<uint64_t>(count) > limits.maxEntries) {
        return zipError("the archive holds more than " + std::to_string(limits.maxEntries) +
                        " files");
    }

    // Look at every entry before writing anything, so a refused archive leaves nothing.
    std::vector<EntryInfo> entries;
    uint64_t declaredBytes = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || stat.name == nullptr) {
            return zipError(zip_strerror(archive.get()));
        }
        if (isSymbolicLink(archive.get(), index)) {
            continue;
        }
        const std::string_view name = stat.name;
        // A trailing separator is what marks a folder. The size field means something only when
        // its valid bit is set; otherwise 0 is used and the budget during writing has to catch an
        // excess.
        EntryInfo entry{index, safeRelativePath(name), !name.empty() && isSeparator(name.back()),
                        (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0};
        // A name such as "/" or "../" leaves no path and would stand for the destination itself.
        if (entry.relative.empty()) {
            continue;
        }
        if (!entry.isDirectory) {
            declaredBytes += entry.size;
            // A total equal to the limit is still accepted.
            if (declaredBytes > limits.maxTotalBytes) {
                return zipError(tooLarge(limits));
            }
        }
        entries.push_back(std::move(entry));
    }

    // Starts again from the full limit, because this counts unpacked bytes and not declared ones.
    uint64_t bytesLeft = limits.maxTotalBytes;
    for (const EntryInfo& entry : entries) {
        const fs::path target = destination / entry.relative;
        // An archive need not list its folders, so the parent is created for each file as well; a
        // folder that already exists is no error.
        const fs::path folder = entry.isDirectory ? target : target.parent_path();
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            return systemError(error, "cannot create folder '" + folder.string() + "'");
        }
        if (entry.isDirectory) {
            continue;
        }
        if (Status written = writeEntry(archive.get(), entry, target, limits, bytesLeft);
            !written) {
            return written.error();
        }
    }
    return ZipExtracted{};
}

}  // namespace clatterly
