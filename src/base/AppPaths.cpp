#include "base/AppPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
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

fs::path AppPaths::runtimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    if (runtime != nullptr && runtime[0] == '/' && fs::is_directory(runtime, error)) {
        return fs::path(runtime) / "clatterly";
    }
    return temporaryDirectory() / ("clatterly-" + std::to_string(::geteuid()));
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
