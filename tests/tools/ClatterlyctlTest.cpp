#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "base/StdoutChannel.h"
#include "control/PipeListenerService.h"
#include "settings/AppStateManager.h"
#include "support/MechvibesFixtures.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace clatterly {
namespace {

using test::Subprocess;
using test::TempHome;
using test::waitFor;

struct Result {
    std::optional<int> status;
    std::string out;
    std::string err;
};

Result runCtl(std::vector<std::string> args) {
    args.insert(args.begin(), CLATTERLYCTL_BINARY);
    Subprocess ctl(args);
    Result result;
    result.status = ctl.wait();
    result.out = ctl.output();
    result.err = ctl.errors();
    return result;
}

bool captured(const StdoutCapture& capture, const std::string& line) {
    const auto lines = capture.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Clatterlyctl, GivesUpWhenNoClatterlyListens) {
    TempHome home;
    const std::string pipe = (home.supportDir() / "clatterly.pipe").string();
    // No pipe at all, then a pipe left behind by a Clatterly that is gone.
    for (bool stalePipe : {false, true}) {
        if (stalePipe) {
            std::filesystem::create_directories(home.supportDir());
            ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        }
        const Result result = runCtl({"set-enabled", "on"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "clatterlyctl: Clatterly is not running (nobody listens on " + pipe + ")\n");
    }
}

TEST(Clatterlyctl, ImportInstallsAMechvibesPackWithoutARunningClatterly) {
    TempHome home;
    const auto pack = test::writeSinglePack(home.root() / "single");
    const Result result = runCtl({"import", pack.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto folders =
        std::distance(std::filesystem::directory_iterator(home.supportDir() / "Soundpacks"), {});
    EXPECT_EQ(folders, 1);
    EXPECT_NE(result.out.find("Imported Single Pack ("), std::string::npos) << result.out;
    EXPECT_EQ(result.err,
              "clatterlyctl: " + pack.string() + ": key codes without a key here: 3666 9999\n");

    test::writeMechvibesConfig(home.root() / "bad", R"({"id": "x", "name": "N",
        "key_define_type": "single", "sound": "none.wav", "defines": {"30": [0, 10]}})");
    const Result bad = runCtl({"import", (home.root() / "bad").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "clatterlyctl: cannot import '" + (home.root() / "bad").string() +
                           "': the sound file 'none.wav' is missing\n");
}

TEST(Clatterlyctl, WritesOneCommandIntoThePipe) {
    TempHome home;
    StdoutCapture capture;
    ManualDispatcher dispatcher;
    NotificationCenter center(dispatcher);
    AppStateManager appState;
    PipeListenerService service(dispatcher, center, appState, {}, home.supportDir());

    EXPECT_EQ(runCtl({"set-enabled", "OFF"}).status, 0);
    EXPECT_TRUE(waitFor([&] { return captured(capture, "[COMMAND] Received: set-enabled off"); }));

    EXPECT_EQ(runCtl({"set-soundpack", "6f9619ff-8b86-d011-b42d-00c04fc964ff"}).status, 0);
    EXPECT_TRUE(waitFor([&] {
        return captured(capture,
                        "[COMMAND] Received: set-soundpack 6F9619FF-8B86-D011-B42D-00C04FC964FF");
    }));
}

TEST(Clatterlyctl, RejectsBadArgumentsWithoutTouchingThePipe) {
    TempHome home;
    const std::vector<std::vector<std::string>> cases = {
        {}, {"set-enabled"}, {"set-enabled", "maybe"}, {"set-soundpack", "nope"}, {"frobnicate"}};
    for (const auto& args : cases) {
        const Result result = runCtl(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_FALSE(result.err.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(home.supportDir() / "clatterly.pipe"));
}

TEST(Clatterlyctl, ListsTheInstalledSoundpacks) {
    TempHome home;
    const auto custom = home.supportDir() / "Soundpacks";
    test::writeFile(custom / "a" / "config.json",
                    R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",
                        "metadata":{"name":"Cream Switches"}})");
    test::writeFile(custom / "b" / "config.json",
                    R"({"id":"0B4A2D1E-1111-4222-8333-944455556666",
                        "metadata":{"name":"Office Mouse","category":"mouse"}})");
    test::writeFile(custom / "broken" / "config.json", "{ not json");
    test::writeFile(custom / "empty" / "readme.txt", "no config here");
    test::writeFile(custom / "stray.txt", "a file");

    const Result result = runCtl({"list-soundpacks"});
    EXPECT_EQ(result.status, 0);
    // Built-in packs of the resource folder may follow; the custom ones come first.
    EXPECT_EQ(result.out.rfind("6F9619FF-8B86-D011-B42D-00C04FC964FF\tkeyboard\tCream Switches\n"
                               "0B4A2D1E-1111-4222-8333-944455556666\tmouse\tOffice Mouse\n",
                               0),
              0u)
        << result.out;
}

}  // namespace
}  // namespace clatterly
