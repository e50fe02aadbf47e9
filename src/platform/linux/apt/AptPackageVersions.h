#pragma once

#include "platform/PackageVersionSource.h"

#include <chrono>
#include <filesystem>

namespace clatterly {

// Asks dpkg which package installed this program (`dpkg-query -S <program>`) and apt what
// it knows of that package (`apt-cache policy <package>`): the installed version and the
// candidate an upgrade would install. A program no package owns was installed from source.
// Each command runs with `timeLimit`.
class AptPackageVersions final : public PackageVersionSource {
  public:
    explicit AptPackageVersions(std::filesystem::path program,
                                std::chrono::milliseconds timeLimit = std::chrono::seconds(10));

    std::variant<PackageVersions, std::string> query() override;

    // The package name in `dpkg-query -S` output ("clatterly: /usr/bin/clatterly").
    static std::string packageOwning(const std::string& dpkgOutput);
    // "Installed:" and "Candidate:" of `apt-cache policy` output; "(none)" is empty.
    static PackageVersions parsePolicy(const std::string& policyOutput);

    static constexpr const char* installedFromSource =
        "installed from source; update with git pull and make run";

  private:
    std::filesystem::path program_;
    std::chrono::milliseconds timeLimit_;
};

}  // namespace clatterly
