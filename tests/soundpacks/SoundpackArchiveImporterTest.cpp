/*
 * Runs importSoundpackArchive and findPackConfig on real files below a per-test home folder. A
 * typical test builds an archive or a loose folder, imports it with the fixture's locations, then
 * compares the result or error with a sorted listing of what landed in the custom folder. The
 * import, the helpers and the check after each test share those locations, so a test that needs
 * another temporary folder changes a copy and looks after that folder itself. Importing the same
 * id twice in one test reaches the same installed folder, so the order of imports matters there.
 */
#include "soundpacks/SoundpackArchiveImporter.h"

#include "soundpacks/FolderTree.h"
#include "soundpacks/SoundpackLibrary.h"
#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace clatterly {
namespace {

namespace fs = std::filesystem;
using test::configJson;
using test::ConfigSpec;
using test::writeZip;
using test::ZipEntry;

// Upper-case hex, because the expected id strings and folder names are compared as text with what
// the import produces.
const char* const kId = "AAAAAAAA-0000-4000-8000-000000000001";
const char* const kOtherId = "BBBBBBBB-0000-4000-8000-000000000002";

// The config names sounds/a.wav, yet several archives below leave that file out and still import,
// so a listed sound need not be present. The up list is empty, but it has to be there for the
// config to decode.
std::string config(const char* id = kId, const char* name = "Imported") {
    return configJson({.id = id,
                       .name = name,
                       .brand = "Maker",
                       .author = "Someone",
                       .sounds = {{"a", {{"sounds/a.wav"}, {}}}}});
}

// Lists everything below root as relative paths, with "/" after a folder and "@" after a symbolic
// link. A root that does not exist gives the same empty list as an empty folder, so a test that
// cares about the difference has to check for the folder separately.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> items;
    if (!fs::exists(root)) {
        return items;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // The link test comes first because is_directory() follows links: a link to a folder would
        // otherwise be shown as a plain folder. The iterator itself does not descend into linked
        // folders by default.
        items.push_back(entry.path().lexically_relative(root).string() + (entry.is_symlink() ? "@"
                                                                          : entry.is_directory()
                                                                              ? "/"
                                                                              : ""));
    }
    // Directory order is unspecified, so the list is sorted to be comparable. The order is by
    // byte, which puts "README" before "config.json".
    std::sort(items.begin(), items.end());
    return items;
}

// Gives each test its own home folder and the locations derived from it. googletest builds a new
// fixture object per test, so no installed pack carries over from one test to the next.
class SoundpackArchiveImporterTest : public ::testing::Test {
  protected:
    // Runs even when an ASSERT has ended the test body early, so failed imports are held to the
    // same rule. It looks only at the fixture's own temporary folder; tests that redirect it list
    // theirs themselves.
    void TearDown() override {
        // Whatever happened, the import left no temporary folder behind.
        EXPECT_TRUE(tree(locations.temporaryDirectory).empty());
    }

    // Keeps the file name exactly as given, since the extension is part of what the importer
    // judges. Reusing a name within a test would write to the same path again.
    fs::path archive(const std::string& name, const std::vector<ZipEntry>& entries) {
        const fs::path file = home.root() / name;
        writeZip(file, entries);
        return file;
    }

    fs::path installed(const char* id = kId) { return locations.customFolder() / id; }

    test::TempHome home;
    // Must stay below home: members are initialised in declaration order, and this initialiser
    // reads home.root().
    SoundpackLocations locations = test::locationsBelow(home.root());
};

// The config lies one level down, so P becomes the pack folder and is renamed to the id, while
// stray.txt beside it is left out. The upper-case extension shows that its case is ignored.
TEST_F(SoundpackArchiveImporterTest, InstallsTheFolderHoldingConfigUnderThePackId) {
    const fs::path file = archive("pack.CLATTERLY", {{"P/", "", ZipEntry::Kind::Folder},
                                                     {"P/config.json", config()},
                                                     {"P/sounds/a.wav", "wave"},
                                                     {"stray.txt", "outside the pack"}});
    auto result = importSoundpackArchive(file, locations);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->id.toString(), kId);
    EXPECT_EQ(result->name, "Imported");
    EXPECT_EQ(result->brand, "Maker");
    EXPECT_EQ(result->author, "Someone");
    EXPECT_EQ(result->category, "keyboard");
    // The reported path is relative and ends in a slash, unlike the absolute folder that
    // installed() returns.
    EXPECT_EQ(result->path, std::string("Soundpacks/") + kId + "/");
    EXPECT_EQ(tree(installed()),
              (std::vector<std::string>{"config.json", "sounds/", "sounds/a.wav"}));
    EXPECT_EQ(test::readFile(installed() / "sounds/a.wav"), "wave");
}

TEST_F(SoundpackArchiveImporterTest, ConfigAtTheTopInstallsTheWholeTree) {
    const fs::path file =
        archive("pack.clatterly",
                {{"config.json", config()}, {"sounds/a.wav", "wave"}, {"README", "hello"}});
    ASSERT_TRUE(importSoundpackArchive(file, locations));
    EXPECT_EQ(tree(installed()),
              (std::vector<std::string>{"README", "config.json", "sounds/", "sounds/a.wav"}));
}

// The two configs carry different ids, so the id of the result tells which one was chosen.
TEST_F(SoundpackArchiveImporterTest, TheShallowestConfigWinsThenNameOrder) {
    // Both configs are one level down, so the name decides: "a" wins although "b" was written to
    // the archive first.
    const fs::path nested = archive(
        "nested.clatterly", {{"b/config.json", config(kOtherId)}, {"a/config.json", config(kId)}});
    auto result = importSoundpackArchive(nested, locations);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->id.toString(), kId);

    // Depth is compared before names. "A" sorts before "config.json" in byte order, yet the config
    // at the top is taken.
    const fs::path top = archive(
        "top.clatterly", {{"A/config.json", config(kOtherId)}, {"config.json", config(kId)}});
    result = importSoundpackArchive(top, locations);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->id.toString(), kId);
}

// The same id makes the second import a replacement, not a merge: old-only.wav has to disappear
// along with the old config.
TEST_F(SoundpackArchiveImporterTest, UpdatedArchiveReplacesTheInstalledFolder) {
    ASSERT_TRUE(importSoundpackArchive(
        archive("v1.clatterly", {{"config.json", config(kId, "Old")}, {"old-only.wav", "1"}}),
        locations));
    auto result = importSoundpackArchive(
        archive("v2.clatterly", {{"config.json", config(kId, "New")}, {"new.wav", "2"}}),
        locations);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "New");
    EXPECT_EQ(tree(installed()), (std::vector<std::string>{"config.json", "new.wav"}));
}

// The second file system is the realistic place for a copy to fail halfway (full disk, a
// name too long there): the installed version must survive it.
TEST_F(SoundpackArchiveImporterTest, AReplacementThatFailsKeepsTheInstalledPack) {
    // Comparing st_dev shows whether both paths lie on the same file system. With a single one the
    // unpacked pack could simply be renamed into place and the copy under test would not happen,
    // so the test is skipped.
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(home.root().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "no second file system for the temporary folder";
    }
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal. From then on, pattern holds the path of the new folder.
    char pattern[] = "/dev/shm/clatterly-import-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // A custom folder so deep that the new version's deepest file cannot be made below it,
    // while it unpacks fine in the short temporary folder.
    SoundpackLocations deep = locations;
    deep.temporaryDirectory = pattern;
    // Each component stays at 200 characters because common Linux file systems allow 255 bytes per
    // name; only the length of the whole path is meant to be exceeded.
    for (int i = 0; i < 4; ++i) {
        deep.supportDirectory /= std::string(200, 's');
    }
    std::string tooDeep;
    // 17 components of 201 characters make 3417. Below the short temporary folder that stays under
    // Linux's path limit of 4096 bytes, but the four long components of the support folder add
    // about 800 more, giving over 4200 at the destination.
    for (int i = 0; i < 17; ++i) {
        tooDeep += std::string(200, 'd') + "/";
    }
    const fs::path installedHere = deep.customFolder() / kId;

    auto result = importSoundpackArchive(
        archive("v1.clatterly", {{"config.json", config(kId, "Old")}, {"old.wav", "1"}}), deep);
    ASSERT_TRUE(result) << result.error().message;
    result = importSoundpackArchive(
        archive("v2.clatterly", {{"config.json", config(kId, "New")}, {tooDeep + "new.wav", "2"}}),
        deep);
    // Listed before the folder is removed, and checked only afterwards, so that a failing
    // expectation cannot leave the folder behind in /dev/shm.
    const std::vector<std::string> leftovers = tree(pattern);
    fs::remove_all(pattern);
    EXPECT_FALSE(result);
    EXPECT_EQ(tree(installedHere), (std::vector<std::string>{"config.json", "old.wav"}));
    EXPECT_EQ(test::readFile(installedHere / "old.wav"), "1");
    // The three items are the pack folder, its config.json and old.wav. A half-copied staging
    // folder would raise the count.
    EXPECT_EQ(tree(deep.customFolder()).size(), 3u) << "nothing but the installed pack";
    EXPECT_TRUE(leftovers.empty());
}

// The leftover has a config of its own, so its prefixed name is what must keep it out of the
// listing. The next successful import then removes it, although that import has a different id.
TEST_F(SoundpackArchiveImporterTest, AnImportCutShortIsNeitherListedNorKept) {
    const fs::path leftover = locations.customFolder() / (std::string(incomingSoundpackPrefix) +
                                                          "5B0C2B7E-0000-4000-8000-000000000009");
    test::writePack(leftover, {.id = kOtherId, .name = "Half copied"});
    EXPECT_TRUE(loadAllSoundpacks(locations).empty());

    ASSERT_TRUE(
        importSoundpackArchive(archive("pack.clatterly", {{"config.json", config()}}), locations));
    EXPECT_FALSE(fs::exists(leftover));
    ASSERT_EQ(loadAllSoundpacks(locations).size(), 1u);
}

// A umask of 022 would turn a folder made with the usual 0777 into 0755, so a result of 0700 can
// only come from the importer asking for it. The umask belongs to the whole process, so it is put
// back before the first ASSERT, which could leave the function.
TEST_F(SoundpackArchiveImporterTest, TheUnpackingFolderIsPrivate) {
    // With the config at the top, the unpacking folder itself becomes the pack folder and
    // shows the mode it was made with.
    const mode_t previous = ::umask(022);
    auto result = importSoundpackArchive(
        archive("pack.clatterly", {{"config.json", config()}, {"a.wav", "wave"}}), locations);
    ::umask(previous);
    ASSERT_TRUE(result) << result.error().message;
    struct stat status {};
    ASSERT_EQ(::stat(installed().c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(SoundpackArchiveImporterTest, BackslashesSeparateFoldersAndStillStayInside) {
    const fs::path file = archive("windows.clatterly", {{"P\\", "", ZipEntry::Kind::Folder},
                                                        {"P\\config.json", config()},
                                                        {"P\\sounds\\a.wav", "wave"},
                                                        {"P\\..\\..\\up.wav", "dots"},
                                                        {"..\\..\\escaped.txt", "zip slip"},
                                                        {"\\absolute.txt", "absolute"}});
    auto result = importSoundpackArchive(file, locations);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(tree(installed()),
              (std::vector<std::string>{"config.json", "sounds/", "sounds/a.wav", "up.wav"}));
    EXPECT_EQ(test::readFile(installed() / "sounds" / "a.wav"), "wave");
    EXPECT_FALSE(fs::exists(home.root() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(locations.temporaryDirectory.parent_path() / "escaped.txt"));
}

TEST_F(SoundpackArchiveImporterTest, FolderLocationIsCopiedNotUnpacked) {
    const fs::path folder = home.root() / "Loose";
    test::writeFile(folder / "config.json", config());
    test::writeFile(folder / "sounds" / "a.wav", "wave");
    fs::create_symlink("/etc/hostname", folder / "sounds" / "link.wav");
    auto result = importSoundpackArchive(folder.string() + "/", locations);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(tree(installed()),
              (std::vector<std::string>{"config.json", "sounds/", "sounds/a.wav"}));
    // The source must still be there: the import copies it and does not move it.
    EXPECT_TRUE(fs::exists(folder / "config.json"));

    // A link to the folder is followed; the links inside still are not.
    fs::remove_all(installed());
    // The first install was removed just before, so the listing below can only come from this
    // import.
    fs::create_directory_symlink(folder, home.root() / "Alias");
    result = importSoundpackArchive((home.root() / "Alias").string() + "/", locations);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(tree(installed()),
              (std::vector<std::string>{"config.json", "sounds/", "sounds/a.wav"}));

    // A missing folder reports a file system error from another domain, whereas a missing
    // .clatterly file is reported in the soundpack domain.
    result = importSoundpackArchive((home.root() / "Nowhere").string() + "/", locations);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().domain, soundpackErrorDomain);
}

// Packs are staged in the user's data folder; a pack folder around it is refused, not
// copied into itself.
TEST_F(SoundpackArchiveImporterTest, AFolderHoldingTheCustomFolderIsNotCopiedIntoItself) {
    // The config makes the home folder itself the pack folder, and the custom folder lies below
    // it. The installed pack gives the listing some content, so the comparison at the end would
    // notice both a loss and an addition.
    test::writeFile(home.root() / "config.json", config());
    test::writePack(installed(kOtherId), {.id = kOtherId});
    const std::vector<std::string> before = tree(locations.customFolder());
    auto result = importSoundpackArchive(home.root().string() + "/", locations);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, soundpackErrorUnpackFailed);
    EXPECT_EQ(result.error().message,
              "cannot copy '" + fs::canonical(home.root()).string() + "' into itself");
    EXPECT_EQ(tree(locations.customFolder()), before);
}

// Each folder below root is one case. "top" prefers its own config to the one in a; "down" passes
// over a, which has no config, and takes b before c; "deep" has its config two levels down, which
// is too far.
TEST(FindPackConfig, LooksAtTheTopAndOneLevelDownOnly) {
    test::TempHome home;
    const fs::path root = home.root() / "find";
    test::writeFile(root / "top" / "config.json", "{}");
    test::writeFile(root / "top" / "a" / "config.json", "{}");
    test::writeFile(root / "down" / "b" / "config.json", "{}");
    test::writeFile(root / "down" / "a" / "readme.txt", "");
    test::writeFile(root / "down" / "c" / "config.json", "{}");
    test::writeFile(root / "deep" / "a" / "b" / "config.json", "{}");
    test::writeFile(root / "crowded" / "pack" / "config.json", "{}");
    // Together with pack this makes maxPackFolderItems + 1 items, one too many, so the search
    // gives up even though pack holds a config.
    for (size_t i = 0; i < maxPackFolderItems; ++i) {
        test::writeFile(root / "crowded" / ("file" + std::to_string(i)), "");
    }
    fs::create_directories(root / "linked");
    // The link leads to a folder with a config, so an empty result shows that links are not
    // followed during the search.
    fs::create_directory_symlink(root / "top", root / "linked" / "to-top");

    const std::pair<const char*, std::optional<fs::path>> cases[] = {
        {"top", root / "top" / "config.json"},
        {"down", root / "down" / "b" / "config.json"},
        {"deep", std::nullopt},
        {"crowded", std::nullopt},
        {"linked", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& [folder, expected] : cases) {
        EXPECT_EQ(findPackConfig(root / folder), expected) << folder;
    }
}

// The config lies two levels down, so the import must stop with the missing config error. Had it
// copied first, the FIFO would have produced an error from another domain.
TEST_F(SoundpackArchiveImporterTest, AFolderIsLookedIntoBeforeAnythingIsCopied) {
    // A FIFO cannot be copied: a copy that reaches it fails with a file system error.
    const fs::path outer = home.root() / "Outer";
    fs::create_directories(outer / "junk");
    ASSERT_EQ(::mkfifo((outer / "junk" / "fifo").c_str(), 0600), 0);
    test::writeFile(outer / "deep" / "pack" / "config.json", config());

    auto result = importSoundpackArchive(outer.string() + "/", locations);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain, soundpackErrorDomain);
    EXPECT_EQ(result.error().code, soundpackErrorMissingConfig);

    // Only the pack's own folder is copied.
    test::writeFile(outer / "pack" / "config.json", config());
    test::writeFile(outer / "pack" / "sounds" / "a.wav", "wave");
    // The FIFO is still in junk, so success here also shows that the siblings of the pack folder
    // are not touched.
    result = importSoundpackArchive(outer.string() + "/", locations);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(tree(installed()),
              (std::vector<std::string>{"config.json", "sounds/", "sounds/a.wav"}));
}

// Traced through the cleaning, "../../escaped.txt" becomes escaped.txt, "/absolute.txt" becomes
// absolute.txt, "sounds/../../../deep/up.txt" becomes sounds/deep/up.txt and "./sounds/./a.wav"
// becomes sounds/a.wav. The entry ".." has no component left and is skipped, as is the symbolic
// link; neither fails the import.
TEST_F(SoundpackArchiveImporterTest, HostileEntryNamesStayInsideAndLinksAreNotCreated) {
    const fs::path file = archive("hostile.clatterly",
                                  {{"config.json", config()},
                                   {"../../escaped.txt", "zip slip"},
                                   {"/absolute.txt", "absolute"},
                                   {"sounds/../../../deep/up.txt", "dots"},
                                   {"./sounds/./a.wav", "wave"},
                                   {"sounds/link.wav", "/etc/passwd", ZipEntry::Kind::SymbolicLink},
                                   {"..", "nothing left"}});
    auto result = importSoundpackArchive(file, locations);
    ASSERT_TRUE(result) << result.error().message;
    const std::vector<std::string> items = tree(installed());
    // ".." components are dropped, not resolved, as unzip does.
    EXPECT_EQ(items,
              (std::vector<std::string>{"absolute.txt", "config.json", "escaped.txt", "sounds/",
                                        "sounds/a.wav", "sounds/deep/", "sounds/deep/up.txt"}));
    EXPECT_FALSE(fs::exists(home.root() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(locations.temporaryDirectory.parent_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists("/absolute.txt"));
}

// Each case fails with the error the user is shown; nothing is installed.
TEST_F(SoundpackArchiveImporterTest, EveryErrorCode) {
    const fs::path damaged = home.root() / "damaged.clatterly";
    // Starts with the signature of a zip entry, so looking at the first four bytes alone would not
    // find the damage.
    test::writeFile(damaged, "PK\x03\x04 this is no zip archive at all");
    // The content is a valid pack, which leaves the file name as the only reason to refuse it.
    const fs::path wrongExtension = archive("pack.zip", {{"config.json", config()}});
    const fs::path noConfig = archive("empty.clatterly", {{"sounds/a.wav", "wave"}});
    std::string withoutLicense = config();
    // The 9 counts the name with both quotes. Misspelling the member leaves the JSON well formed
    // but without its required license.
    withoutLicense.replace(withoutLicense.find("\"license\""), 9, "\"licence\"");
    const fs::path badConfig = archive("bad.clatterly", {{"config.json", withoutLicense}});
    std::string padded = config();
    // Trailing spaces are legal in JSON, so size is the only thing wrong: 2 << 20 is 2097152
    // bytes, twice the limit of 1048576 quoted in the message.
    padded.resize(2 << 20, ' ');
    const fs::path hugeConfig = archive("huge.clatterly", {{"config.json", padded}});

    struct Case {
        fs::path source;
        std::string domain;
        // Written as plain numbers in the table, so that renumbering an error code makes a case
        // fail.
        int code;
        std::string message;  // empty: any non-empty message
    };
    const std::vector<Case> cases = {
        {damaged, soundpackErrorDomain, 1, ""},
        {home.root() / "missing.clatterly", soundpackErrorDomain, 1, ""},
        {noConfig, soundpackErrorDomain, 2, "The soundpack is missing config.json"},
        {wrongExtension, soundpackErrorDomain, 3, "请选择 .clatterly 音效包文件"},
        {badConfig, "Clatterly.SoundpackConfig", 1, ""},
        {hugeConfig, "Clatterly.FileRead", 1,
         "The soundpack's config.json is too large (2097152 bytes; at most 1048576)"},
    };
    for (const Case& c : cases) {
        auto result = importSoundpackArchive(c.source, locations);
        // Ends the whole test on an unexpected success, because the lines below read the error,
        // which a successful result does not have.
        ASSERT_FALSE(result) << c.source;
        EXPECT_EQ(result.error().domain, c.domain) << c.source;
        EXPECT_EQ(result.error().code, c.code) << c.source;
        if (c.message.empty()) {
            EXPECT_FALSE(result.error().message.empty()) << c.source;
        } else {
            EXPECT_EQ(result.error().message, c.message) << c.source;
        }
        // The custom folder exists and holds nothing new.
        EXPECT_TRUE(fs::is_directory(locations.customFolder()));
        EXPECT_TRUE(tree(locations.customFolder()).empty()) << c.source;
    }
}

// ZipLimits takes the total bytes first and the entry count second. The two sounds make 1200 bytes
// together though neither exceeds 1000 alone, so the sum is what counts.
TEST_F(SoundpackArchiveImporterTest, ArchivesBeyondTheLimitsAreRefusedBeforeUnpacking) {
    const fs::path big = archive("big.clatterly", {{"config.json", config()},
                                                   {"a.wav", std::string(600, 'a')},
                                                   {"b.wav", std::string(600, 'b')}});
    auto result = importSoundpackArchive(big, locations, ZipLimits{1000, 20000});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, 1);
    EXPECT_EQ(result.error().message, "the archive unpacks to more than 1000 bytes");

    // Four entries against a limit of three: the folder entry counts too, although the message
    // speaks of files.
    const fs::path many = archive("many.clatterly", {{"config.json", config()},
                                                     {"a.wav", ""},
                                                     {"b.wav", ""},
                                                     {"c/", "", ZipEntry::Kind::Folder}});
    result = importSoundpackArchive(many, locations, ZipLimits{1000, 3});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, 1);
    EXPECT_EQ(result.error().message, "the archive holds more than 3 files");
    EXPECT_TRUE(tree(locations.customFolder()).empty());

    // The limits in force unless a caller says otherwise.
    EXPECT_EQ(ZipLimits{}.maxEntries, 65535u);
    EXPECT_EQ(ZipLimits{}.maxTotalBytes, uint64_t{1} << 30);
}

// A rename cannot cross file systems, so this import has to copy the unpacked pack to the custom
// folder and still clear the temporary one. The archive has no entry for P itself; the folder
// follows from the paths of its files.
TEST_F(SoundpackArchiveImporterTest, TemporaryFolderOnAnotherFileSystem) {
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(home.root().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "no second file system for the temporary folder";
    }
    char pattern[] = "/dev/shm/clatterly-import-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    SoundpackLocations elsewhere = locations;
    elsewhere.temporaryDirectory = pattern;
    auto result = importSoundpackArchive(
        archive("pack.clatterly", {{"P/config.json", config()}, {"P/a.wav", "wave"}}), elsewhere);
    const std::vector<std::string> leftovers = tree(pattern);
    // Comes before the ASSERT so that a failed import does not leave the folder behind; its
    // listing was taken first.
    fs::remove_all(pattern);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(tree(installed()), (std::vector<std::string>{"a.wav", "config.json"}));
    EXPECT_TRUE(leftovers.empty());
}

}  // namespace
}  // namespace clatterly
