/*
 * Puts a different entry at the same path for each table row, calls preparePrivateFolder on it and
 * compares the verdict. An empty result means the folder can be used, and it must then have mode
 * 0700.
 */
#include "control/InstanceChannel.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace clatterly {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    // If lstat fails the struct stays zeroed, so the result is 0 and cannot pass for 0700.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(InstanceChannel, UsesOnlyAPrivateFolderOfThisUser) {
    test::TempHome home;
    const fs::path folder = home.root() / "run" / "clatterly";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool usable;
    };
    const Case cases[] = {
        {"missing", [] {}, true},
        {"open to everyone", [&] { fs::create_directory(folder), ::chmod(folder.c_str(), 0777); },
         true},
        {"a file", [&] { test::writeFile(folder, ""); }, false},
        {"a link to a private folder",
         [&] {
             fs::create_directory(home.root() / "elsewhere");
             ::chmod((home.root() / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(home.root() / "elsewhere", folder);
         },
         false},
        // Only root can hand a folder to someone else; other users skip this case.
        {"another user's",
         [&] {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             // When chown fails the folder is removed again, so the row becomes a second
             // missing-folder case; hence usable is true without root.
             if (::chown(folder.c_str(), 65534, 65534) != 0) {
                 fs::remove(folder);
             }
         },
         ::geteuid() != 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // On a link this removes only the link, so the target folder needs its own removal below.
        fs::remove_all(folder, ignored);
        fs::remove_all(home.root() / "elsewhere", ignored);
        c.prepare();
        const auto problem = InstanceChannel::preparePrivateFolder(folder);
        EXPECT_EQ(!problem.has_value(), c.usable) << problem.value_or("");
        if (c.usable) {
            EXPECT_EQ(modeOf(folder), 0700u);
        }
    }
}

}  // namespace
}  // namespace clatterly
