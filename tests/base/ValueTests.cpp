/*
 * Checks small value types and helpers, each on its own: role names, UUID text, random ranges,
 * folder paths, logging, stdout lines, web addresses and the escaping of control characters.
 * Parsers are held to exact forms and must refuse near misses. Tests that depend on the
 * environment make a TempHome first and override XDG variables after it, while tests of output
 * install a capture object, write, and then read its lines. The last test joins escaping with both
 * sinks.
 */
#include "base/AppPaths.h"
#include "base/LineEscaping.h"
#include "base/Log.h"
#include "base/Random.h"
#include "base/SoundpackRole.h"
#include "base/StdoutChannel.h"
#include "base/Uuid.h"
#include "base/WebURL.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace clatterly {
namespace {

// The words are what pack configs, the catalogue and the pipe write: exact, lower case.
TEST(SoundpackRole, IsNamedByExactlyTheWordsTheFilesUse) {
    EXPECT_EQ(soundpackRoleName(SoundpackRole::Keyboard), "keyboard");
    EXPECT_EQ(soundpackRoleName(SoundpackRole::Mouse), "mouse");
    EXPECT_EQ(soundpackRoleOf("keyboard"), SoundpackRole::Keyboard);
    EXPECT_EQ(soundpackRoleOf("mouse"), SoundpackRole::Mouse);
    // The lookup neither folds case nor trims spaces, and an unknown word gives nullopt, not a
    // default role.
    for (const char* other : {"Mouse", "mouse ", "", "trackpad"}) {
        EXPECT_EQ(soundpackRoleOf(other), std::nullopt) << other;
    }
}

TEST(Uuid, ParsesEitherCaseAndPrintsCanonicalUpperCase) {
    const auto lower = Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const auto upper = Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->toString(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(Uuid::parse(lower->toString()), lower);

    const Uuid random = Uuid::random();
    EXPECT_EQ(Uuid::parse(random.toString()), random);
    // Eight digits, a hyphen, four digits and a hyphen fill indexes 0 to 13, so index 14 is the
    // first digit of the third group, which holds the version.
    EXPECT_EQ(random.toString()[14], '4');  // version 4
}

TEST(Uuid, RejectsTextThatIsNotTheHyphenatedForm) {
    // Among the near misses are a form without hyphens, one digit too few, one too many, an
    // underscore in place of the last hyphen, the non-hex letter g and a leading space. The parser
    // repairs none of them.
    for (const char* text :
         {"", "not-a-uuid", "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d",
          "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4dd",
          "0a1b2c3d-4e5f-4a6b-8c7d_9e0f1a2b3c4d", "0a1b2c3g-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
          " 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

TEST(Random, UniformIndexStaysInRangeAndCoversIt) {
    std::array<int, 3> seen{};
    for (int i = 0; i < 3000; ++i) {
        const auto index = Random::uniformIndex(3);
        ASSERT_LT(index, 3u);
        seen[index]++;
    }
    // With 3000 draws over 3 values each count has a standard deviation of about 26, so 800 lies
    // more than seven deviations below the mean and a false alarm is practically ruled out.
    for (int count : seen) {
        EXPECT_GT(count, 800);  // far from the 1000 expected only with a broken generator
    }
    EXPECT_EQ(Random::uniformIndex(1), 0u);
    // An empty range has no valid index, yet the result is 0, so a caller must check for emptiness
    // before using it as an index.
    EXPECT_EQ(Random::uniformIndex(0), 0u);
    EXPECT_LE(Random::uniformInclusive(1u << 24), 1u << 24);
}

TEST(AppPaths, FollowTheXdgVariables) {
    test::TempHome home;
    EXPECT_EQ(AppPaths::configDirectory(), home.configDir());
    EXPECT_EQ(AppPaths::supportDirectory(), home.supportDir());
    // A relative path is not valid in an XDG variable, so it is ignored and the default under the
    // home folder applies.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(AppPaths::configDirectory(), home.root() / "home" / ".config" / "Clatterly");
    // Run from the build tree, resources come from the source tree.
    EXPECT_EQ(AppPaths::resourceDirectory(), std::filesystem::path(CLATTERLY_SOURCE_RESOURCES));

    // The runtime folder, or a private one in the temporary folder where there is none.
    EXPECT_EQ(AppPaths::runtimeDirectory(), home.runtimeDir());
    const auto fallback = home.root() / "tmp" / ("clatterly-" + std::to_string(::geteuid()));
    // Empty, relative and nonexistent values lead to the same fallback. Its name carries the
    // effective user id, so users who share a temporary folder get different names.
    for (const char* runtime : {"", "relative", "/nonexistent/run"}) {
        setenv("XDG_RUNTIME_DIR", runtime, 1);
        EXPECT_EQ(AppPaths::runtimeDirectory(), fallback) << runtime;
    }
}

// Where the shared name of the runtime folder is taken by something that is not this
// user's private folder, a fresh private folder stands in, the same for every later call.
TEST(AppPaths, ARuntimeFolderNameTakenByAnotherIsReplacedByAPrivateOne) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    // The mode is the private 0700, so only the foreign owner can rule this folder out.
    const auto otherUsers = [](const std::filesystem::path& fallback) {
        std::filesystem::create_directory(fallback);
        ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
        ::chmod(fallback.c_str(), 0700);
    };
    // The link's target is a private folder of this user, so a check that followed links would
    // accept it.
    const auto symbolicLink = [](const std::filesystem::path& fallback) {
        std::filesystem::create_directory(fallback.string() + ".target");
        ::chmod((fallback.string() + ".target").c_str(), 0700);
        std::filesystem::create_directory_symlink(fallback.string() + ".target", fallback);
    };
    // The owner is right here, and only the mode gives the folder away. It is set by chmod because
    // the umask would trim the mode at creation.
    const auto openToOthers = [](const std::filesystem::path& fallback) {
        std::filesystem::create_directory(fallback);
        ::chmod(fallback.c_str(), 01777);
    };
    const auto aFile = [](const std::filesystem::path& fallback) { test::writeFile(fallback, ""); };
    for (const auto& squat : std::vector<std::function<void(const std::filesystem::path&)>>{
             otherUsers, symbolicLink, openToOthers, aFile}) {
        test::TempHome home;
        setenv("XDG_RUNTIME_DIR", "", 1);
        const auto fallback = home.root() / "tmp" / ("clatterly-" + std::to_string(::geteuid()));
        squat(fallback);

        const auto folder = AppPaths::runtimeDirectory();
        EXPECT_NE(folder, fallback);
        EXPECT_EQ(folder.parent_path(), fallback.parent_path());
        struct stat info {};
        // lstat does not follow links, so a symbolic link to a good folder would fail the S_ISDIR
        // check below.
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(AppPaths::runtimeDirectory(), folder);
        // The chosen path is recorded in the cache folder as one line with a line feed, which is
        // how later calls can return the same folder.
        EXPECT_EQ(test::readFile(AppPaths::cacheDirectory() / "runtime-folder"),
                  folder.string() + "\n");

        // A record that names a folder that is gone, or one outside the temporary folder,
        // is replaced.
        std::filesystem::remove(folder);
        const auto next = AppPaths::runtimeDirectory();
        EXPECT_NE(next, folder);
        EXPECT_TRUE(std::filesystem::is_directory(next));
        test::writeFile(AppPaths::cacheDirectory() / "runtime-folder", home.root().string() + "\n");
        EXPECT_NE(AppPaths::runtimeDirectory(), home.root());
    }
}

TEST(Log, CaptureSeesEveryLevelWithItsCategory) {
    LogCapture capture;
    // Formats are printf style, so argument types must match the specifiers: %u takes 256u, and
    // the captured text holds the finished "256".
    audioLog.info("Audio queue reinitialized with buffer size: %u frames", 256u);
    engineLog.error("Failed to decode SoundpackConfig for '%s': %s", "Pack", "bad");
    latencyLog.debug("%s", "report");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Audio queue reinitialized with buffer size: 256 frames");
    EXPECT_EQ(lines[0].category, LogCategory::Audio);
    EXPECT_EQ(lines[1].level, LogLevel::Error);
    EXPECT_EQ(lines[1].text, "Failed to decode SoundpackConfig for 'Pack': bad");
    EXPECT_EQ(lines[2].category, LogCategory::Latency);
    EXPECT_EQ(lines[2].level, LogLevel::Debug);
}

TEST(StdoutChannel, LinesFromSeveralThreadsStayWhole) {
    StdoutCapture capture;
    std::vector<std::thread> writers;
    // Four writers with 100 lines each give the 400 expected below. Writes that ran into each
    // other would change that count or leave a line without its prefix.
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                StdoutChannel::writeLine("[PIPE] line " + std::to_string(t));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& line : lines) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        EXPECT_EQ(line.rfind("[PIPE] line ", 0), 0u);
    }
}

TEST(WebURL, OnlyHttpAndHttpsWithAHost) {
    // Apart from other schemes, the refused cases include an upper case scheme, an empty host, a
    // space in the host, a line feed in the path and an address with no scheme. A numeric host
    // with a port is accepted.
    const std::pair<const char*, bool> cases[] = {
        {"https://clatterly.app/soundpacks/manifest.json", true},
        {"http://127.0.0.1:8080/a.zip", true},
        {"file:///etc/passwd", false},
        {"file://localhost/etc/passwd", false},
        {"data:application/zip;base64,UEsFBg==", false},
        {"ftp://example.org/a.zip", false},
        {"HTTPS://example.org", false},
        {"https://", false},
        {"https:///path", false},
        {"https://exa mple.org", false},
        {"https://example.org/\nx", false},
        {"/soundpacks/manifest.json", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(isWebURL(url), allowed) << url;
    }
    // A secure origin leads only to secure addresses.
    EXPECT_TRUE(isWebURLAllowedFrom("https://cdn.example/a.zip", "https://site/manifest.json"));
    EXPECT_FALSE(isWebURLAllowedFrom("http://cdn.example/a.zip", "https://site/manifest.json"));
    EXPECT_TRUE(isWebURLAllowedFrom("http://cdn.example/a.zip", "http://site/manifest.json"));
    // An http origin may lead to http, but the limit to web schemes still holds, so a file address
    // is refused.
    EXPECT_FALSE(isWebURLAllowedFrom("file:///a.zip", "http://site/manifest.json"));
}

TEST(LineEscaping, ControlCharactersBecomeVisibleEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, Umlaute äöü, 中文", "plain text, Umlaute äöü, 中文"},
        {"Pack\n[COMMAND] Clatterly is now disabled", "Pack\\n[COMMAND] Clatterly is now disabled"},
        {"a\r\tb", "a\\r\\tb"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b"
         "2J next\xc2\x85line",
         "csi\\u009b2J next\\u0085line"},
        // Not C1: U+00A0 and a lone continuation byte stay as they are.
        {"nbsp\xc2\xa0 \x9b", "nbsp\xc2\xa0 \x9b"},
        {"ends with C2 \xc2", "ends with C2 \xc2"},
    };
    for (const auto& [raw, escaped] : cases) {
        EXPECT_EQ(escapeControlCharacters(raw), escaped) << escaped;
    }
    // A report this program composed keeps its line feeds, nothing else.
    EXPECT_EQ(escapeControlCharacters("Total:\n\x1b[2J 6.50 ms\r\n", true),
              "Total:\n\\x1b[2J 6.50 ms\\r\n");
}

// The sinks escape, so no caller can forge a line with a name from outside.
TEST(LineEscaping, EveryStdoutAndLogLineIsOneLine) {
    StdoutCapture output;
    LogCapture log;
    const std::string forged = "Evil\n[COMMAND] Clatterly is now disabled";
    StdoutChannel::writeLine("Failed to install soundpack " + forged + ": why");
    engineLog.error("Failed to decode SoundpackConfig for '%s': %s", forged.c_str(), "\x1b[2J");
    // A line feed that got through unescaped would show up as a count of 2 here.
    ASSERT_EQ(output.lines().size(), 1u);
    EXPECT_EQ(output.lines()[0],
              "Failed to install soundpack Evil\\n[COMMAND] Clatterly is now disabled: why");
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.texts()[0],
              "Failed to decode SoundpackConfig for "
              "'Evil\\n[COMMAND] Clatterly is now disabled': \\x1b[2J");
}

}  // namespace
}  // namespace clatterly
