/*
 * Prepares the command line that grants or revokes access to the input devices, and interprets its
 * exit status; it starts no process itself. command() looks for pkexec on the PATH, then for the
 * helper, and returns either the arguments or the reason they cannot be built. Once the caller has
 * run them, outcomeOfExitStatus() turns the status into an outcome.
 */
#include "platform/linux/session/InputAccessGrant.h"

#include "base/AppPaths.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace clatterly::InputAccessGrant {

namespace fs = std::filesystem;

namespace {

bool isExecutableFile(const fs::path& path) {
    // With an error code, a missing or unreadable path gives false instead of throwing.
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> helperPath() {
    // Installed layout: <prefix>/bin/clatterly next to <prefix>/libexec/clatterly/.
    const fs::path installed = AppPaths::executablePath().parent_path().parent_path() / "libexec" /
                               "clatterly" / helperName;
    if (isExecutableFile(installed)) {
        return installed;
    }
    const fs::path source =
        fs::path(CLATTERLY_SOURCE_RESOURCES).parent_path() / "packaging" / helperName;
    if (isExecutableFile(source)) {
        return source;
    }
    return std::nullopt;
}

std::optional<fs::path> findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // Without a PATH the usual system folders are searched.
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty() || folder[0] != '/') {
            continue;  // a relative entry would depend on where Clatterly was started
        }
        const fs::path candidate = fs::path(folder) / program;
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Exactly one of argv and problem is filled. If both programs are missing, the message names
// pkexec.
Command command(Mode mode) {
    Command result;
    const auto pkexec = findOnPath("pkexec");
    if (!pkexec) {
        result.problem = "pkexec is not installed (Debian and Ubuntu: the package pkexec)";
        return result;
    }
    const auto helper = helperPath();
    if (!helper) {
        result.problem = std::string("the helper ") + helperName + " is not installed";
        return result;
    }
    result.argv = {pkexec->string(), helper->string()};
    if (mode == Mode::Revoke) {
        result.argv.emplace_back("--revoke");
    }
    return result;
}

Outcome outcomeOfExitStatus(int status) {
    switch (status) {
        case 0:
            return Outcome::Done;
        case 126:
        case 127:
            return Outcome::NotAuthorized;
        default:
            return Outcome::Failed;
    }
}

}  // namespace clatterly::InputAccessGrant
