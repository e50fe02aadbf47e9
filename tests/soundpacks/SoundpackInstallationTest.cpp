/*
 * Moves staged soundpack folders into their final place on a real file system below a temporary
 * home, and checks what is left behind. The first test calls exchangeIntoPlace with rename
 * functions of its own choice, so the path for file systems without flag support runs anywhere.
 * The others follow a staging folder from create through install to its removal, either when the
 * staging object dies or when removeStagingSoundpackFolders runs. Parent folders are compared as
 * whole listings, so a stray temporary entry fails a test.
 */
#include "soundpacks/SoundpackInstallation.h"

#include "soundpacks/SoundpackLibrary.h"
#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

namespace clatterly {
namespace {

namespace fs = std::filesystem;

// A file system that refuses rename flags, as FUSE servers without RENAME2 and some NFS do.
int refuseFlagsWith(int error, const char* from, const char* to, unsigned int flags) {
    // Only calls with flags fail. A call with flags 0 reaches the real rename, so the exchange can
    // succeed here only by trying again without flags.
    if (flags != 0) {
        errno = error;
        return -1;
    }
    return ::rename(from, to);
}
int flagsInvalid(int, const char* from, int, const char* to, unsigned int flags) {
    return refuseFlagsWith(EINVAL, from, to, flags);
}
int flagsUnimplemented(int, const char* from, int, const char* to, unsigned int flags) {
    return refuseFlagsWith(ENOSYS, from, to, flags);
}
// Fails with and without flags, so no fallback can rescue the move and the error has to reach the
// caller.
int renameDenied(int, const char*, int, const char*, unsigned int) {
    errno = EACCES;
    return -1;
}

TEST(SoundpackExchange, FallsBackToTwoRenamesWhereTheFileSystemRefusesFlags) {
    test::TempHome home;
    const fs::path base = home.root() / "exchange";
    const fs::path staged = base / "staged";
    const fs::path destination = base / "pack";
    // The cast is needed because a braced list must deduce one element type, and glibc declares
    // renameat2 noexcept, which makes its pointer type differ from the other two.
    for (const RenameWithFlags rename :
         {RenameWithFlags(::renameat2), &flagsInvalid, &flagsUnimplemented}) {
        // Each round starts without a destination, so "first" meets an empty place and "second"
        // meets a predecessor.
        fs::remove_all(destination);
        // First installation, then a replacement whose predecessor comes back in its place.
        for (const char* version : {"first", "second"}) {
            // The first move takes the staged folder away, so the second pass has to create it
            // again.
            test::writeFile(staged / "version", version);
            const Status exchanged = exchangeIntoPlace(staged, destination, rename);
            ASSERT_TRUE(exchanged) << exchanged.error().message;
            EXPECT_EQ(test::readFile(destination / "version"), version);
        }
        // After the second move the two folders have traded places: the destination holds "second"
        // and the staged path holds "first".
        EXPECT_EQ(test::readFile(staged / "version"), "first");
        fs::remove_all(staged);
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(base)) {
            left.push_back(entry.path().filename());
        }
        EXPECT_EQ(left, std::vector<fs::path>{"pack"});
    }

    // The destination still holds "second" from the last round, which lets the end of the test
    // prove that a failed move leaves it alone.
    test::writeFile(staged / "version", "third");
    const Status exchanged = exchangeIntoPlace(staged, destination, &renameDenied);
    ASSERT_FALSE(exchanged);
    EXPECT_EQ(exchanged.error().message,
              "cannot move into '" + destination.string() + "': Permission denied");
    EXPECT_EQ(test::readFile(destination / "version"), "second");
}

TEST(SoundpackStaging, APackTakesItsPlaceAndWhatItReplacedGoesWithTheStaging) {
    test::TempHome home;
    const SoundpackLocations locations = test::locationsBelow(home.root());
    const fs::path custom = locations.customFolder();
    test::writePack(custom / "pack", {.id = "AAAAAAAA-0000-4000-8000-000000000001", .name = "Old"});
    // Kept outside the inner scope so that the path can still be checked once the staging object
    // is gone.
    fs::path staged;
    {
        auto staging = SoundpackStaging::create(locations);
        ASSERT_TRUE(staging) << staging.error().message;
        staged = staging->folder();
        EXPECT_EQ(staged.parent_path(), custom);
        EXPECT_TRUE(isStagingSoundpackFolder(staged));
        struct stat status {};
        ASSERT_EQ(::stat(staged.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);

        // Carries the id of the installed pack, so only the name tells the new version from the
        // old one.
        test::writePack(staged / "P",
                        {.id = "AAAAAAAA-0000-4000-8000-000000000001", .name = "New"});
        const Status installed = staging->install(staged / "P", "pack");
        ASSERT_TRUE(installed) << installed.error().message;
        EXPECT_EQ(loadAllSoundpacks(locations).at(0).name, "New");
        EXPECT_TRUE(fs::exists(staged / "P" / "config.json")) << "the old version waits here";
    }
    EXPECT_FALSE(fs::exists(staged));
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(custom)) {
        left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<fs::path>{"pack"});

    // A custom folder that cannot be made fails with the file system's reason.
    test::writeFile(home.root() / "file", "not a folder");
    // A regular file serves as the support directory, and no folder can be created below a file.
    SoundpackLocations blocked = locations;
    blocked.supportDirectory = home.root() / "file";
    const auto refused = SoundpackStaging::create(blocked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain, systemErrorDomain);
    EXPECT_NE(refused.error().code, 0);
    EXPECT_TRUE(refused.error().message.starts_with("cannot create folder '"))
        << refused.error().message;
}

TEST(SoundpackStaging, StagingFoldersAreNeverListedAndGoAtStart) {
    test::TempHome home;
    const SoundpackLocations locations = test::locationsBelow(home.root());
    const fs::path custom = locations.customFolder();
    test::writePack(custom / "kept", {.id = "AAAAAAAA-0000-4000-8000-000000000001"});
    int n = 0;
    // Each of these folders holds a complete pack, so nothing but its name can keep it out of the
    // list.
    for (const char* prefix :
         {incomingSoundpackPrefix, replacedSoundpackPrefix, installSoundpackPrefix}) {
        test::writePack(custom / (std::string(prefix) + "5B0C2B7E-0000-4000-8000-00000000000" +
                                  std::to_string(++n)),
                        {.id = "BBBBBBBB-0000-4000-8000-00000000000" + std::to_string(n)});
    }
    // A hidden folder that begins with none of the three prefixes is an ordinary pack: it is
    // listed and must survive the cleanup.
    test::writePack(custom / ".clatterly-other", {.id = "CCCCCCCC-0000-4000-8000-000000000001"});

    auto listed = loadAllSoundpacks(locations);
    std::vector<std::string> paths;
    for (const auto& pack : listed) {
        paths.push_back(pack.path);
    }
    EXPECT_EQ(paths,
              (std::vector<std::string>{"Soundpacks/.clatterly-other/", "Soundpacks/kept/"}));

    removeStagingSoundpackFolders(locations);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(custom)) {
        left.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no guaranteed order, so the names are sorted before they are
    // compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".clatterly-other", "kept"}));
}

}  // namespace
}  // namespace clatterly
