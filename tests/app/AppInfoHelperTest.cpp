/*
 * Checks the name and version strings, then the two ways a folder request can leave the program:
 * as a D-Bus call to a registered file manager, or through an xdg-open found on PATH. Both folder
 * tests use a temporary home and their own bus session, and poll with waitFor because the effect
 * may come after the call has returned.
 */
#include "app/AppInfoHelper.h"

#include "platform/linux/xdg/XdgWorkspace.h"
#include "support/DbusSession.h"
#include "support/FakeDbusServices.h"
#include "support/QtApplication.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace clatterly {
namespace {

using namespace test;
namespace fs = std::filesystem;

TEST(AppInfoHelper, NamesAndVersionComeFromTheBuild) {
    EXPECT_EQ(AppInfoHelper::appName(), "Clatterly");
    EXPECT_EQ(AppInfoHelper::appVersion(), CLATTERLY_VERSION);
}

TEST(AppInfoHelper, OpensTheSoundpacksFolderInTheFileManager) {
    ensureQtApplication();
    TempHome home;
    DbusSession session;
    FakeFileManager fileManager(session.address());
    ASSERT_TRUE(fileManager.registered());
    BusConnection client(session.address());
    XdgWorkspace workspace(client.get());

    AppInfoHelper::openSoundpacksFolder(workspace);
    const fs::path folder = home.supportDir() / "Soundpacks";
    EXPECT_TRUE(fs::is_directory(folder));
    // Must stop the test on failure, as the next check indexes the first entry.
    ASSERT_TRUE(waitFor([&] { return !fileManager.shownFolders().empty(); }));
    EXPECT_EQ(fileManager.shownFolders()[0],
              QStringList{QStringLiteral("file://") + QString::fromStdString(folder.string())});
}

TEST(AppInfoHelper, FallsBackToXdgOpenWithoutAFileManager) {
    ensureQtApplication();
    TempHome home;
    DbusSession session;
    BusConnection client(session.address());
    XdgWorkspace workspace(client.get());

    // A stand-in xdg-open that writes down its arguments.
    const fs::path bin = home.root() / "bin";
    const fs::path record = home.root() / "xdg-open.args";
    // The quoted "$@" prints one argument per line, so a URL with a space stays on one line only
    // if it was passed as one argument. The redirect truncates, so a second run replaces the first
    // record.
    writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + record.string() + "\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string previousPath = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + previousPath).c_str(), 1);

    AppInfoHelper::openSoundpacksFolder(workspace);
    // The shell creates the file before printf fills it, so existence alone is not enough.
    const bool ran = waitFor([&] { return fs::exists(record) && !readFile(record).empty(); });
    const std::string folderArgs = ran ? readFile(record) : "";
    workspace.openURL("https://example.org/a b");
    const bool ranAgain =
        waitFor([&] { return readFile(record).find("example.org") != std::string::npos; });
    // Restored before the assertions, which leave the test on failure and would pass the changed
    // PATH on to later tests.
    setenv("PATH", previousPath.c_str(), 1);

    ASSERT_TRUE(ran);
    ASSERT_TRUE(ranAgain);
    EXPECT_EQ(folderArgs, (home.supportDir() / "Soundpacks").string() + "\n");
    EXPECT_EQ(readFile(record), "https://example.org/a b\n");
}

}  // namespace
}  // namespace clatterly
