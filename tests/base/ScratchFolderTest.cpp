/*
 * Creates ScratchFolder objects under a temporary home and looks at the disk to see when their
 * folders appear and vanish. A folder lives as long as the object that owns it: it goes with its
 * contents at the end of the scope, follows a move, and is removed when its owner takes over
 * another.
 */
#include "base/ScratchFolder.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

namespace clatterly {
namespace {

namespace fs = std::filesystem;

TEST(ScratchFolder, IsPrivateInASharedFolderAndGoesWithItsContents) {
    test::TempHome home;
    const fs::path shared = home.root() / "tmp";
    // With a umask of 022 a plain mkdir would give 0755, so the 0700 expected below has to come
    // from the class itself.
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

    // With a regular file as the parent no folder can be made, which must show in both the error
    // and the empty path.
    test::writeFile(home.root() / "file", "not a folder");
    std::error_code error;
    const ScratchFolder failed(home.root() / "file", "clatterly-", error);
    EXPECT_TRUE(error);
    EXPECT_TRUE(failed.path().empty());
}

TEST(ScratchFolder, GoesWithTheObjectItIsMovedTo) {
    test::TempHome home;
    std::error_code error;
    ScratchFolder first(home.root(), "clatterly-", error);
    ASSERT_FALSE(error);
    const fs::path made = first.path();
    std::optional<ScratchFolder> owner;
    {
        // Ownership passes on twice here. The emptied object dies at the closing brace and must
        // leave the folder alone.
        ScratchFolder moved(std::move(first));
        owner.emplace(std::move(moved));
    }
    EXPECT_TRUE(first.path().empty());
    ASSERT_TRUE(fs::is_directory(made));
    EXPECT_EQ(owner->path(), made);

    // Taking another folder's place removes the one held before.
    ScratchFolder other(home.root(), "clatterly-", error);
    ASSERT_FALSE(error);
    const fs::path otherPath = other.path();
    *owner = std::move(other);
    EXPECT_FALSE(fs::exists(made));
    owner.reset();
    EXPECT_FALSE(fs::exists(otherPath));
}

}  // namespace
}  // namespace clatterly
