// The package manager as the update check asks it, played by stand-in dpkg-query and
// apt-cache scripts first on PATH.
#include "platform/linux/apt/AptPackageVersions.h"

#include "support/ScopedVariable.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace clatterly {
namespace {

namespace fs = std::filesystem;

// The members build on each other from top to bottom: the temporary home gives bin_, and bin_
// gives the PATH. The directory itself is made by the tests before they write a script.
class AptPackageVersionsTest : public ::testing::Test {
  protected:
    // A stand-in command: a shell script with this body.
    void stand(const std::string& name, const std::string& body) {
        const fs::path script = bin_ / name;
        test::writeFile(script, "#!/bin/sh\n" + body + "\n");
        // Running a script by its name on PATH needs the execute permission, which a newly written
        // file does not have.
        fs::permissions(script, fs::perms::owner_all);
    }

    // The answer holds either the versions or a text saying why there are none.
    std::variant<PackageVersions, std::string> ask(
        std::chrono::milliseconds timeLimit = std::chrono::seconds(15)) {
        return AptPackageVersions("/usr/bin/clatterly", timeLimit).query();
    }

    test::TempHome home_;
    fs::path bin_ = home_.root() / "bin";
    // Only the stand-ins: the real package manager is never asked.
    test::ScopedVariable path_{"PATH", bin_.string()};
    // The echo runs only if the arguments are the expected ones, so a wrong command line fails the
    // test too.
    const std::string owned = R"(test "$1" = -S && test "$2" = /usr/bin/clatterly && )"
                              R"(echo "clatterly: /usr/bin/clatterly")";
    const std::string policy = R"(test "$1" = policy && test "$2" = clatterly && /bin/cat <<'END'
clatterly:
  Installed: 0.1.0-1
  Candidate: 0.2.0-1
  Version table:
     0.2.0-1 500
        500 https://example.org/debian stable/main amd64 Packages
 *** 0.1.0-1 100
        100 /var/lib/dpkg/status
END)";
};

TEST_F(AptPackageVersionsTest, TellsTheInstalledAndCandidateVersionsOfTheOwningPackage) {
    fs::create_directories(bin_);
    stand("dpkg-query", owned);
    stand("apt-cache", policy);
    EXPECT_EQ(std::get<PackageVersions>(ask()), (PackageVersions{"0.1.0-1", "0.2.0-1"}));

    // A candidate of (none) is a valid answer and becomes an empty string, while an installed
    // version of (none) counts as a failure in the next test.
    stand("apt-cache", "printf 'clatterly:\\n  Installed: 0.1.0-1\\n  Candidate: (none)\\n'");
    EXPECT_EQ(std::get<PackageVersions>(ask()), (PackageVersions{"0.1.0-1", ""}));
}

TEST_F(AptPackageVersionsTest, SaysWhyItCannotTell) {
    fs::create_directories(bin_);
    struct Case {
        std::string dpkgQuery;  // empty: no dpkg-query on PATH
        std::string aptCache;
        std::string reason;
    };
    // A failing command is explained by its error output if it wrote any, otherwise by its exit
    // status, as with 3. In the last row exec puts sleep in the shell's place, so no child is left
    // behind when the process is stopped.
    const std::vector<Case> cases = {
        {"", "", "installed from source; update with git pull and make run"},
        {"echo 'dpkg-query: no path found matching pattern /usr/bin/clatterly' >&2; exit 1", "",
         "installed from source; update with git pull and make run"},
        {owned, "echo 'E: Could not open lock file' >&2; exit 100",
         "apt-cache policy failed: E: Could not open lock file"},
        {owned, "exit 3", "apt-cache policy failed (exit status 3)"},
        {owned, "printf 'clatterly:\\n  Installed: (none)\\n  Candidate: 0.2.0-1\\n'",
         "apt knows no installed version of clatterly"},
        {owned, "exec /bin/sleep 60", "apt-cache policy did not answer within 5 s"},
    };
    for (const auto& c : cases) {
        // Clears the scripts of the previous row, or a row with an empty field would run them.
        // Removing a file that does not exist is no error.
        fs::remove(bin_ / "dpkg-query");
        fs::remove(bin_ / "apt-cache");
        if (!c.dpkgQuery.empty()) {
            stand("dpkg-query", c.dpkgQuery);
        }
        if (!c.aptCache.empty()) {
            stand("apt-cache", c.aptCache);
        }
        // The last row's reason quotes this limit, so the two have to change together.
        const auto answer = ask(std::chrono::seconds(5));
        ASSERT_TRUE(std::holds_alternative<std::string>(answer)) << c.reason;
        EXPECT_EQ(std::get<std::string>(answer), c.reason);
    }
}

}  // namespace
}  // namespace clatterly
