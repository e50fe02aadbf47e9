#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace clatterly::test {

// A temporary home folder for one test: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_RUNTIME_DIR and TMPDIR point into it while it lives (the previous values come back
// afterwards), so the whole program reads and writes only there.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path configDir() const;   // .../config/Clatterly
    std::filesystem::path supportDir() const;  // .../data/Clatterly
    std::filesystem::path runtimeDir() const;  // .../run/clatterly

    // The environment for a child process started in this home.
    std::map<std::string, std::string> environment() const;

  private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Writes a whole file; creates its folder.
void writeFile(const std::filesystem::path& path, const std::string& contents);
std::string readFile(const std::filesystem::path& path);

}  // namespace clatterly::test
