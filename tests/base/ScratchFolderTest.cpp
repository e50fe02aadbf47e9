#include "base/ScratchFolder.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace clatterly {
namespace {

namespace fs = std::filesystem;

TEST(ScratchFolder, IsPrivateInASharedFolderAndGoesWithItsContents) {
    test::TempHome home;
    const fs::path shared = home.root() / "tmp";
    const mode_t previous = ::umask(022);
    fs::path made;
    {
        std::error_code error;
        const ScratchFolder scratch(shared, "clatterly-", error);
        ASSERT_FALSE(error) << error.message();
        made = scratch.path();
        EXPECT_EQ(made.parent_path(), shared);
        EXPECT_EQ(made.filename().string().rfind("clatterly-", 0), 0u);
        struct stat status {};
        ASSERT_EQ(::stat(made.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        test::writeFile(made / "sub" / "file", "x");
    }
    ::umask(previous);
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(shared));

    test::writeFile(home.root() / "file", "not a folder");
    std::error_code error;
    const ScratchFolder failed(home.root() / "file", "clatterly-", error);
    EXPECT_TRUE(error);
    EXPECT_TRUE(failed.path().empty());
}

}  // namespace
}  // namespace clatterly
