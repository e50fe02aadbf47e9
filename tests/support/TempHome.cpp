/*
 * Gives the process a fresh home by pointing its environment variables into a new temporary
 * folder, and undoes that on destruction. The constructor saves the old values before it sets
 * those from environment(), and the destructor restores them before it deletes the folder. The
 * variables belong to the whole process, so threads that read the environment should start after
 * construction and end before destruction.
 */
#include "support/TempHome.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace clatterly::test {

namespace fs = std::filesystem;

namespace {
// Must name each variable that environment() sets; one left out here would keep its temporary
// value afterwards.
const char* const kVariables[] = {"HOME",           "XDG_DATA_HOME",   "XDG_CONFIG_HOME",
                                  "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
}

TempHome::TempHome() {
    std::string pattern = (fs::temp_directory_path() / "clatterly-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path from here on.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "tmp");
    // A runtime folder is private to its user, or programs refuse it.
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    for (const char* name : kVariables) {
        const char* value = std::getenv(name);
        // An empty optional records that the variable was not set, so the destructor removes it
        // instead of setting it to an empty string.
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    for (const auto& [name, value] : environment()) {
        setenv(name.c_str(), value.c_str(), 1);
    }
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::error_code error;
    fs::remove_all(root_, error);
}

fs::path TempHome::configDir() const {
    return root_ / "config" / "Clatterly";
}

fs::path TempHome::runtimeDir() const {
    return root_ / "run" / "clatterly";
}

fs::path TempHome::supportDir() const {
    return root_ / "data" / "Clatterly";
}

std::map<std::string, std::string> TempHome::environment() const {
    return {{"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"TMPDIR", (root_ / "tmp").string()}};
}

void writeFile(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace clatterly::test
