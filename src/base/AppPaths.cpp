#include "base/AppPaths.h"

#include "base/AtomicFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

// An XDG variable counts only when it holds an absolute path.
fs::path xdgDirectory(const char* variable, const char* fallbackBelowHome) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    return AppPaths::homeDirectory() / fallbackBelowHome;
}

// A folder of this user that nobody else may enter or write: not a symbolic link.
bool isPrivateFolder(const fs::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The record of the runtime folder used in place of a taken shared name.
fs::path runtimeFolderRecord() {
    return AppPaths::cacheDirectory() / "runtime-folder";
}

// The first line of the record; nothing when there is none.
std::optional<std::string> readRecord() {
    std::ifstream in(runtimeFolderRecord());
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

// The recorded folder, when it is still a private folder of this user of the expected name.
std::optional<fs::path> recordedRuntimeFolder(const fs::path& fallback) {
    const auto line = readRecord();
    if (!line) {
        return std::nullopt;
    }
    const fs::path folder = *line;
    if (folder.parent_path() != fallback.parent_path() ||
        folder.filename().string().rfind(fallback.filename().string() + "-", 0) != 0 ||
        !isPrivateFolder(folder)) {
        return std::nullopt;
    }
    return folder;
}

// Writes the record whole or not at all: a temporary file, then linked into place, which
// fails where another process recorded its folder first. False when it could not be
// written or another record came first.
bool recordRuntimeFolder(const fs::path& folder) {
    const fs::path cache = AppPaths::cacheDirectory();
    std::error_code error;
    fs::create_directories(cache, error);
    return !writeFileAtomically(runtimeFolderRecord(), folder.string() + "\n", 0600,
                                ExistingFile::Keep);
}

// A private folder in place of the taken shared name: the recorded one, or a new one.
fs::path replacementRuntimeFolder(const fs::path& fallback) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto recorded = recordedRuntimeFolder(fallback)) {
            return *recorded;
        }
        // A record of a folder that is gone (or not private any more) is replaced.
        ::unlink(runtimeFolderRecord().c_str());
        std::string name = fallback.string() + "-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            break;
        }
        if (recordRuntimeFolder(name)) {
            return name;
        }
        // Another start recorded its folder meanwhile: use that one.
        ::rmdir(name.c_str());
    }
    // The shared name then; the instance channel says what is wrong with it.
    return fallback;
}

}  // namespace

fs::path AppPaths::homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

fs::path AppPaths::supportDirectory() {
    return xdgDirectory("XDG_DATA_HOME", ".local/share") / "Clatterly";
}

fs::path AppPaths::configDirectory() {
    return xdgDirectory("XDG_CONFIG_HOME", ".config") / "Clatterly";
}

fs::path AppPaths::autostartDirectory() {
    return xdgDirectory("XDG_CONFIG_HOME", ".config") / "autostart";
}

fs::path AppPaths::resourceDirectory() {
    std::error_code error;
    // Installed layout: <prefix>/bin/clatterly next to <prefix>/share/clatterly.
    const fs::path installed = executablePath().parent_path().parent_path() / "share" / "clatterly";
    if (fs::is_directory(installed / "Soundpacks", error)) {
        return installed;
    }
    // Run from the build tree: the source tree's resources, while they exist.
    const fs::path source = CLATTERLY_SOURCE_RESOURCES;
    if (fs::is_directory(source, error)) {
        return source;
    }
    return CLATTERLY_INSTALLED_RESOURCES;
}

fs::path AppPaths::cacheDirectory() {
    return xdgDirectory("XDG_CACHE_HOME", ".cache") / "Clatterly";
}

fs::path AppPaths::runtimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    if (runtime != nullptr && runtime[0] == '/' && fs::is_directory(runtime, error)) {
        return fs::path(runtime) / "clatterly";
    }
    // In the shared temporary folder anyone may take the name first. Once it was taken, the
    // folder used in its place stays in use while it exists.
    const fs::path fallback = temporaryDirectory() / ("clatterly-" + std::to_string(::geteuid()));
    if (auto recorded = recordedRuntimeFolder(fallback)) {
        return *recorded;
    }
    struct stat info {};
    if ((::lstat(fallback.c_str(), &info) != 0 && errno == ENOENT) || isPrivateFolder(fallback)) {
        return fallback;
    }
    return replacementRuntimeFolder(fallback);
}

fs::path AppPaths::temporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/') {
        return tmp;
    }
    return "/tmp";
}

fs::path AppPaths::executablePath() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

}  // namespace clatterly
