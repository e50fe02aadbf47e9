/*
 * Checks that a file is replaced whole with the requested mode, or kept if it already exists when
 * the caller asks for that. Failures are returned as a step and an error code, and an empty result
 * means success. After the writes the tests list the folder, so a leftover temporary file fails
 * them as surely as wrong content does.
 */
#include "base/AtomicFile.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace clatterly {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so sorting is what allows comparison with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, ReplacesWholeWithTheModeAskedAndLeavesNoTemporaryFile) {
    test::TempHome home;
    const fs::path folder = home.root() / "data";
    const fs::path file = folder / "settings.json";
    // Longer than "new", so a write over the old bytes without truncation would leave a visible
    // tail.
    test::writeFile(file, "old content that is longer than the new one");

    // A known mask makes the mode check repeatable: 022 removes nothing from 0600. It belongs to
    // the whole process, so it is put back before an assertion can leave the test.
    const mode_t previous = ::umask(022);
    const auto failure = writeFileAtomically(file, "new", 0600);
    ::umask(previous);
    ASSERT_FALSE(failure) << failure->error.message();
    EXPECT_EQ(test::readFile(file), "new");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // st_mode also holds the file type, which 0777 masks off.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // What a write cut short left is overwritten, and gone afterwards.
    test::writeFile(fs::path(file) += ".tmp", "half a write that was cut short, and more");
    ASSERT_FALSE(writeFileAtomically(file, "newer", 0600));
    EXPECT_EQ(test::readFile(file), "newer");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"settings.json"});

    // Without the folder nothing is written and the step says where it failed.
    const auto missing = writeFileAtomically(home.root() / "gone" / "file", "x");
    // The lines below dereference the result, so an unexpected success must end the test here.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->step, AtomicWriteStep::Write);
    EXPECT_EQ(missing->error, std::errc::no_such_file_or_directory);
}

TEST(AtomicFile, KeepingTheExistingFileLetsTheFirstWriterWin) {
    test::TempHome home;
    const fs::path folder = home.root() / "cache";
    fs::create_directories(folder);
    const fs::path file = folder / "record";
    ASSERT_FALSE(writeFileAtomically(file, "first\n", 0600, ExistingFile::Keep));
    const auto second = writeFileAtomically(file, "second\n", 0600, ExistingFile::Keep);
    ASSERT_TRUE(second);
    // The failure comes at the Place step, not at Write: an existing file is noticed when the new
    // one is put under its final name. The listing below shows that the temporary file is removed
    // in this case too.
    EXPECT_EQ(second->step, AtomicWriteStep::Place);
    EXPECT_EQ(second->error, std::errc::file_exists);
    EXPECT_EQ(test::readFile(file), "first\n");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"record"});

    // The temporary name is made anew, never followed.
    test::writeFile(home.root() / "elsewhere", "not to be touched");
    const fs::path other = folder / "other";
    // With ExistingFile::Keep the temporary name carries the process id: for pid 4321 it is
    // "other.4321.tmp". The link has to sit at exactly that name to be in the way of the write.
    const fs::path planted = fs::path(other) += "." + std::to_string(::getpid()) + ".tmp";
    fs::create_symlink(home.root() / "elsewhere", planted);
    ASSERT_FALSE(writeFileAtomically(other, "mine\n", 0600, ExistingFile::Keep));
    EXPECT_EQ(test::readFile(other), "mine\n");
    EXPECT_EQ(test::readFile(home.root() / "elsewhere"), "not to be touched");
    // The link is gone as well, so its name was freed and not just avoided.
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"other", "record"}));
}

}  // namespace
}  // namespace clatterly
