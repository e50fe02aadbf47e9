/*
 * Runs the built clatterlyctl as a child process and checks its exit status and what it prints.
 * The plain Clatterlyctl tests run it beside a temporary home, either with no Clatterly answering
 * or against the real program started headless. The ClatterlyctlChannel tests answer it from this
 * process, through a real SingleInstance and PipeListenerService, and so must use runCtlServing,
 * which keeps Qt events and the dispatcher moving while another thread waits for the child. The
 * expected statuses are 0 for success, 1 for a refusal, a failure or a doctor that finds silence,
 * 2 for bad arguments and 3 for status with nothing running.
 */
#include "app/SingleInstance.h"
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "base/StdoutChannel.h"
#include "control/PipeListenerService.h"
#include "settings/AppStateManager.h"
#include "support/MechvibesFixtures.h"
#include "support/QtApplication.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace clatterly {
namespace {

using test::Subprocess;
using test::TempHome;
using test::waitFor;

// What one finished run left behind. An empty status equals no number, so a comparison such as
// status == 0 fails by itself when wait() had no exit status to give.
struct Result {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Blocks until the child has ended. That suits runs that need nothing from this thread; a request
// to the fixture's channel would stay unanswered while the thread waits here.
Result runCtl(std::vector<std::string> args,
              const std::map<std::string, std::string>& environment = {}) {
    // args is this function's own copy, so the program can be put in front without changing the
    // caller's list: {"status"} becomes {binary, "status"}.
    args.insert(args.begin(), CLATTERLYCTL_BINARY);
    Subprocess ctl(args, environment);
    Result result;
    // The wait comes before the two reads, so that they see what the child wrote up to its end and
    // not a part of it.
    result.status = ctl.wait();
    result.out = ctl.output();
    result.err = ctl.errors();
    return result;
}

// Compares whole lines: a line that only contains the text does not count.
bool captured(const StdoutCapture& capture, const std::string& line) {
    const auto lines = capture.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs clatterlyctl while this thread serves the instance channel and the main queue.
Result runCtlServing(ManualDispatcher& dispatcher, std::vector<std::string> args) {
    // result is written by the other thread without a lock. It is read here only after join(), so
    // the write is complete and the two accesses cannot overlap.
    Result result;
    std::atomic<bool> done{false};
    std::thread ctl([&] {
        result = runCtl(std::move(args));
        done = true;
    });
    // The child waits for replies that come from this thread, so joining at once would hang both.
    // Each turn takes in Qt events, then runs the work they may have queued on the dispatcher,
    // then sleeps 2 ms instead of spinning.
    while (!done) {
        test::processQtEvents();
        dispatcher.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Still needed although done is true: a std::thread destroyed while joinable ends the whole
    // process through std::terminate.
    ctl.join();
    return result;
}

// Upper case is the form Uuid::toString() has to give for the comparisons in soundpacks() and
// selected_ to hold. A test below passes the same id in lower case.
const char* const kInstalledId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// An id and a name are all the config holds, which is enough for clatterlyctl to accept the id as
// installed; no sound files are needed, as these tests play nothing.
void installPack(const TempHome& home) {
    test::writeFile(
        home.supportDir() / "Soundpacks" / "a" / "config.json",
        std::string(R"({"id":")") + kInstalledId + R"(","metadata":{"name":"Cream Switches"}})");
}

// A command that finds nobody exits with 1 and complains on standard error. For status the same
// fact is the answer itself, so it goes to standard output, with a status of its own, 3.
TEST(Clatterlyctl, SaysWhenNoClatterlyRuns) {
    TempHome home;
    installPack(home);
    // Nothing at all, then the lock and socket of a Clatterly that was killed.
    for (bool leftovers : {false, true}) {
        // The second round reuses the home of the first and adds a lock file and a plain, empty
        // file in the place of the socket. No server is behind that file, so the answers have to
        // be the same as in the first round.
        if (leftovers) {
            std::filesystem::create_directories(home.runtimeDir());
            test::writeFile(home.runtimeDir() / "clatterly.lock", "999999999\nclatterly\nhost\n");
            test::writeFile(home.runtimeDir() / "clatterly.socket", "");
        }
        const Result command = runCtl({"set-enabled", "on"});
        EXPECT_EQ(command.status, 1);
        EXPECT_EQ(command.err, "clatterlyctl: Clatterly is not running\n");
        // The id must be an installed one. For an unknown id clatterlyctl complains about the id
        // even when nothing runs, and this message would never be reached.
        const Result pack = runCtl({"set-soundpack", kInstalledId});
        EXPECT_EQ(pack.status, 1);
        EXPECT_EQ(pack.err, "clatterlyctl: Clatterly is not running\n");
        const Result status = runCtl({"status"});
        EXPECT_EQ(status.status, 3);
        EXPECT_EQ(status.out, "Clatterly is not running\n");
    }
}

// The running side is played by the real channel and command handler in this process.
class ClatterlyctlChannel : public ::testing::Test {
  protected:
    // The pack is on disk before a child can look for it, and the instance is claimed before it
    // listens. The checks are EXPECT because the fatal ASSERT kind cannot be used in a
    // constructor.
    ClatterlyctlChannel() {
        test::ensureQtApplication();
        installPack(home_);
        EXPECT_EQ(instance_.claim(), SingleInstance::Claim::Primary);
        // Requests take one of two ways. A "command" goes to the real service, and its outcome
        // comes back as ok and message; all others, such as status and import, get status_
        // unchanged. Each request is recorded before it is answered, so a test can check what was
        // sent.
        EXPECT_TRUE(instance_.listen([this](const nlohmann::json& request,
                                            const SingleInstance::Responder& respond) {
            requests_.push_back(request);
            if (request["request"] == "command") {
                // respond is captured by value, so the reply still works if the outcome arrives
                // after this handler has returned and its reference parameter is gone.
                service_.runCommand(
                    request["text"].get<std::string>(),
                    [respond](const PipeCommandOutcome& outcome) {
                        respond({{"ok", outcome.applied}, {"message", outcome.message}});
                    });
            } else {
                respond(status_);
            }
        })) << instance_.problem();
    }

    // The actions read the fixture through this when they are called, not when they are made. A
    // test can therefore take the pack away between two runs without building the service again.
    PipeSoundpackActions soundpacks() {
        PipeSoundpackActions actions;
        actions.findSoundpack = [this](const Uuid& id) -> std::optional<PipeSoundpack> {
            // Plays the library as the running side sees it, apart from the files on disk: with
            // packStillInstalled_ false the config.json is still there, but the pack counts as
            // gone.
            if (!packStillInstalled_ || id.toString() != kInstalledId) {
                return std::nullopt;
            }
            return PipeSoundpack{"Cream Switches", "keyboard"};
        };
        actions.selectKeyboardSoundpack = [this](const Uuid& id) {
            selected_.push_back(id.toString());
        };
        return actions;
    }

    // Members are built in this order, and the later ones need the earlier: center_ takes
    // dispatcher_, service_ takes both as well as appState_ and a path from home_, and instance_
    // takes its folder from home_. Keep the order when adding a member.
    TempHome home_;
    StdoutCapture capture_;
    ManualDispatcher dispatcher_;
    NotificationCenter center_{dispatcher_};
    AppStateManager appState_;
    bool packStillInstalled_ = true;
    std::vector<std::string> selected_;
    PipeListenerService service_{dispatcher_, center_, appState_, soundpacks(), home_.supportDir()};
    SingleInstance instance_{home_.runtimeDir()};
    std::vector<nlohmann::json> requests_;
    // The reply to everything but a command. A test fills it before it starts the child, as the
    // handler sends what it holds when the request arrives.
    nlohmann::json status_;
};

// The third case needs the two views to differ. The id is on disk, so clatterlyctl sends the
// command; the service then finds no pack and refuses, and its message returns behind the
// "clatterlyctl: " prefix with status 1.
TEST_F(ClatterlyctlChannel, SucceedsOnlyForCommandsThatWereApplied) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"set-enabled", "OFF"}, 0, ""},
        {{"set-soundpack", "6f9619ff-8b86-d011-b42d-00c04fc964ff"}, 0, ""},
        // Installed when clatterlyctl looked, gone when Clatterly did.
        {{"set-soundpack", kInstalledId},
         1,
         std::string("clatterlyctl: Soundpack '") + kInstalledId + "' not found\n"},
    };
    for (const auto& c : cases) {
        // Follows from the expected status: the pack is there for the two cases that end with 0
        // and gone for the one that ends with 1.
        packStillInstalled_ = c.status == 0;
        const Result result = runCtlServing(dispatcher_, c.args);
        EXPECT_EQ(result.status, c.status) << c.args[0];
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(appState_.isEnabled());
    // One entry for two set-soundpack runs: the lower-case id was selected in its upper-case form,
    // and the refused run selected nothing.
    EXPECT_EQ(selected_, std::vector<std::string>{kInstalledId});
    // The typed "OFF" is logged as "off", so the argument has been brought to its plain form by
    // the time it is logged.
    EXPECT_TRUE(captured(capture_, "[COMMAND] Received: set-enabled off"));
    EXPECT_TRUE(
        captured(capture_, std::string("[COMMAND] Received: set-soundpack ") + kInstalledId));
}

TEST_F(ClatterlyctlChannel, ShowsTheStatus) {
    // Each field is turned into words by clatterlyctl: enabled false becomes "disabled", and a
    // null mouse pack together with mouseSoundEnabled false becomes "none, mouse sounds off".
    status_ = {{"ok", true},
               {"message", "Clatterly is running"},
               {"pid", 4242},
               {"enabled", false},
               {"inputBackend", "evdev"},
               {"inputCapture", "waiting for permission"},
               {"mouseSoundEnabled", false},
               {"keyboardSoundpack", {{"id", kInstalledId}, {"name", "Cream Switches"}}},
               {"mouseSoundpack", nullptr},
               {"outputDevice", "USB Headset"},
               {"soundServer", "PulseAudio (on PipeWire 0.3.65), version 15.0.0"},
               {"audioOutput", "native PipeWire stream"}};
    const Result result = runCtlServing(dispatcher_, {"status"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The text is compared as a whole, so the order of the rows and the blanks that align their
    // values are part of the check.
    EXPECT_EQ(result.out, std::string("Clatterly is running (process 4242)\n"
                                      "Sounds:          disabled\n"
                                      "Keyboard pack:   Cream Switches (") +
                              kInstalledId +
                              ")\n"
                              "Mouse pack:      none, mouse sounds off\n"
                              "Input:           evdev, waiting for permission\n"
                              "Output device:   USB Headset\n"
                              "Sound server:    PulseAudio (on PipeWire 0.3.65), version 15.0.0\n"
                              "Audio output:    native PipeWire stream\n");
    // ASSERT, because the next line would read past the end of an empty vector if no request had
    // come.
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0], (nlohmann::json{{"request", "status"}}));
}

TEST_F(ClatterlyctlChannel, DoctorNamesWhatKeepsKeysSilentAndHowToFixIt) {
    // A report with nothing to complain about. Its mouse pack is null although mouse sounds are
    // on, and doctor must still exit with 0: a missing mouse pack does not silence the keys.
    const nlohmann::json healthy = {
        {"ok", true},
        {"pid", 4242},
        {"enabled", true},
        {"inputBackend", "evdev"},
        {"inputCapture", "running"},
        {"authorizationHelp", ""},
        {"qtPlatform", "wayland"},
        {"mouseSoundEnabled", true},
        {"keyboardSoundpack", {{"id", kInstalledId}, {"name", "Cream Switches"}}},
        {"mouseSoundpack", nullptr},
        {"outputDevice", "USB Headset"},
        {"soundServer", "PulseAudio (on PipeWire 0.3.65), version 15.0.0"},
        {"audioOutput", "native PipeWire stream"}};
    status_ = healthy;
    Result result = runCtlServing(dispatcher_, {"doctor"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // Fragments are searched instead of the whole text. For the tray host only the label is
    // expected, so its value may be anything.
    for (const char* line :
         {"Clatterly:      running (process 4242)\n", "Qt platform:    wayland\n",
          "Input:          evdev, running\n", "Audio output:   native PipeWire stream\n",
          "Keyboard pack:  Cream Switches (", "Tray host:      ", "Nothing keeps keys silent.\n"}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }
    // doctor has no request of its own; it asks for the status and draws its conclusions from
    // that.
    EXPECT_EQ(requests_.back(), (nlohmann::json{{"request", "status"}}));

    // Switched off, without input access, no sound server, no pack: each is named with its fix.
    status_ = healthy;
    // Four causes at once, on a fresh copy of the healthy report. All four have to be listed, so a
    // diagnosis that stopped at the first would fail.
    status_["enabled"] = false;
    status_["inputCapture"] = "waiting for permission";
    // This sentence must come back word for word as the reason, so the running side decides how
    // the missing access is explained.
    status_["authorizationHelp"] = "Key sounds are off: user ada may not read /dev/input.";
    status_["soundServer"] = "";
    status_["keyboardSoundpack"] = nullptr;
    result = runCtlServing(dispatcher_, {"doctor"});
    EXPECT_EQ(result.status, 1);
    // The usermod text is searched only up to the group name and the blank after it; what follows
    // there is not checked.
    for (const char* line :
         {"Keys stay silent because:\n",
          "  - the sounds are switched off\n    Fix: clatterlyctl set-enabled on\n",
          "  - Key sounds are off: user ada may not read /dev/input.\n    Fix: sudo usermod -aG "
          "input ",
          "  - Clatterly reaches no sound server\n", "  - no keyboard soundpack is loaded\n"}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }
}

// With an instance answering, clatterlyctl passes on the path and prints the reply's message: on
// standard output with status 0 when ok is true, on standard error with its prefix and status 1
// when ok is false.
TEST_F(ClatterlyctlChannel, ImportIsLeftToTheRunningClatterly) {
    const auto pack = test::writeSinglePack(home_.root() / "single");
    status_ = {{"ok", true}, {"message", "Imported Single Pack (X) and made it current"}};
    Result result = runCtlServing(dispatcher_, {"import", pack.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Imported Single Pack (X) and made it current\n");
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0], (nlohmann::json{{"request", "import"}, {"file", pack.string()}}));
    // Nothing was installed by clatterlyctl itself.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(home_.supportDir() / "Soundpacks"), {}),
        1);  // only the pack the fixture installed

    // The pack is the same valid one as before; only the reply differs. The result must follow the
    // reply and not a look at the file.
    status_ = {{"ok", false}, {"message", "cannot import: broken"}};
    result = runCtlServing(dispatcher_, {"import", pack.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "clatterlyctl: cannot import: broken\n");
}

// With nobody to ask, clatterlyctl does the import itself, and the new folder under Soundpacks is
// the proof.
TEST(Clatterlyctl, ImportInstallsAMechvibesPackWhenNoClatterlyRuns) {
    TempHome home;
    const auto pack = test::writeSinglePack(home.root() / "single");
    const Result result = runCtl({"import", pack.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    // Counts the entries of the folder, with {} as the end iterator. If the import never created
    // Soundpacks, the iterator throws and the test fails there.
    const auto folders =
        std::distance(std::filesystem::directory_iterator(home.supportDir() / "Soundpacks"), {});
    EXPECT_EQ(folders, 1);
    EXPECT_NE(result.out.find("Imported Single Pack ("), std::string::npos) << result.out;
    // Key codes that cannot be mapped are only a notice: it goes to standard error, while the
    // status above stays 0 and the pack is installed.
    EXPECT_EQ(result.err,
              "clatterlyctl: " + pack.string() + ": key codes without a key here: 3666 9999\n");

    // The config is readable JSON, but none.wav was never written, so the import fails on the
    // sound file and not on the config.
    test::writeMechvibesConfig(home.root() / "bad", R"({"id": "x", "name": "N",
        "key_define_type": "single", "sound": "none.wav", "defines": {"30": [0, 10]}})");
    const Result bad = runCtl({"import", (home.root() / "bad").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "clatterlyctl: cannot import '" + (home.root() / "bad").string() +
                           "': the sound file 'none.wav' is missing\n");
    // For a path that does not exist just the failure is checked; the wording is left open.
    const Result missing = runCtl({"import", (home.root() / "nothing").string()});
    EXPECT_EQ(missing.status, 1);
}

// The exit status is 1, as for any other cause of silence, and not the 3 that status gives for the
// same situation.
TEST(Clatterlyctl, DoctorWithoutClatterlySaysSoAndCountsItAsSilence) {
    TempHome home;
    const Result result = runCtl({"doctor"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Clatterly:      not running"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  - Clatterly is not running\n    Fix: start it: clatterly\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Keyboard pack:  the default pack\n"), std::string::npos);
}

// The real program, headless: quit ends it once it has answered, and only a running one.
TEST(Clatterlyctl, QuitEndsTheRunningClatterly) {
    TempHome home;
    auto environment = home.environment();
    // Names a socket that nothing in the temporary home creates, so the program cannot reach the
    // sound server of the session that runs the tests.
    environment["PULSE_SERVER"] = "unix:" + (home.root() / "no-sound-server").string();
    Subprocess program({CLATTERLY_BINARY, "--headless"}, environment);
    // clatterlyctl may find nobody before this line is printed. ASSERT, because the rest makes no
    // sense without a running program.
    ASSERT_TRUE(waitFor([&] {
        return program.output().find("[PIPE] Listener started") != std::string::npos;
    })) << program.errors();

    // The process id ties the answer to the program started above. The exit status is not checked,
    // as the missing sound server alone is a cause of silence.
    const Result doctor = runCtl({"doctor"});
    EXPECT_NE(doctor.out.find("running (process " + std::to_string(program.pid()) + ")"),
              std::string::npos)
        << doctor.out;
    EXPECT_NE(doctor.out.find("Qt platform:    none (running without a display)\n"),
              std::string::npos);

    const Result quit = runCtl({"quit"});
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(quit.err, "");
    // clatterlyctl returns once Clatterly has gone.
    EXPECT_EQ(program.wait(), 0) << program.errors();

    // Quitting twice is no quiet success: the second run finds nobody and exits with 1.
    const Result again = runCtl({"quit"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "clatterlyctl: Clatterly is not running\n");
}

// pkexec is played by a script first on PATH that logs what it was asked to run.
TEST(Clatterlyctl, GrantAccessRunsTheHelperThroughPkexec) {
    TempHome home;
    const auto bin = home.root() / "bin";
    const auto log = home.root() / "pkexec.log";
    // The script first appends its arguments as one line to the log, then exits with the status
    // from the environment, or 0 if that is unset or empty. Runs that are meant to fail are
    // therefore logged too.
    test::writeFile(bin / "pkexec", "#!/bin/sh\necho \"$*\" >> \"" + log.string() +
                                        "\"\nexit \"${PKEXEC_STAND_IN_STATUS:-0}\"\n");
    // Sets the execute bit for the owner; without it the search along PATH would not run the
    // script.
    std::filesystem::permissions(bin / "pkexec", std::filesystem::perms::owner_all);
    const std::string path = bin.string() + ":/usr/bin:/bin";

    struct Case {
        std::vector<std::string> args;
        std::string status;  // what the stand-in exits with
        int exit;
        std::string err;
    };
    // Status 126 is told apart from 1: it is reported as a dismissed or refused authorization,
    // while 1 is reported as a failure of the helper, with its number. clatterlyctl itself exits
    // with 1 in both cases.
    const Case cases[] = {
        {{"grant-access"}, "0", 0, ""},
        {{"grant-access", "--revoke"}, "0", 0, ""},
        {{"grant-access"},
         "126",
         1,
         "clatterlyctl: access was not granted: the authorization was dismissed or refused\n"},
        {{"grant-access"},
         "1",
         1,
         "clatterlyctl: clatterly-grant-input-access failed (exit status 1)\n"},
    };
    for (const Case& c : cases) {
        const Result result =
            runCtl(c.args, {{"PATH", path}, {"PKEXEC_STAND_IN_STATUS", c.status}});
        EXPECT_EQ(result.status, c.exit) << c.status;
        EXPECT_EQ(result.err, c.err);
    }
    const std::string helper = CLATTERLY_GRANT_HELPER_SOURCE;
    // All four cases append to the same log, so it holds four lines in their order, and only the
    // second has --revoke.
    EXPECT_EQ(test::readFile(log),
              helper + "\n" + helper + " --revoke\n" + helper + "\n" + helper + "\n");

    // This PATH is the folder above bin. A search does not go down into subfolders, so the script
    // is not found.
    const Result noPkexec = runCtl({"grant-access"}, {{"PATH", home.root().string()}});
    EXPECT_EQ(noPkexec.status, 1);
    EXPECT_EQ(noPkexec.err,
              "clatterlyctl: cannot grant access in one step: pkexec is not installed (Debian "
              "and Ubuntu: the package pkexec)\n");
    // Status 2 marks an error in the arguments, apart from the 1 of a grant that failed.
    EXPECT_EQ(runCtl({"grant-access", "--bogus"}).status, 2);
}

TEST(Clatterlyctl, ExplainsItselfAndRefusesUnknownPacksAtOnce) {
    TempHome home;
    installPack(home);
    const Result help = runCtl({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // output begins with this line.
    EXPECT_EQ(help.out.rfind("Usage: clatterlyctl COMMAND\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("status"), std::string::npos);
    EXPECT_EQ(help.err, "");

    // No Clatterly runs: the answer comes from the library alone.
    const Result unknown = runCtl({"set-soundpack", "11111111-2222-4333-8444-555555555555"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err,
              "clatterlyctl: no installed soundpack has the id "
              "11111111-2222-4333-8444-555555555555 (see clatterlyctl list-soundpacks)\n");
}

// No command, a missing value, a value that is neither on nor off, an id that is no UUID, and an
// unknown command. Each must say something, but the words are left open.
TEST(Clatterlyctl, RejectsBadArgumentsWithoutTouchingThePipe) {
    TempHome home;
    const std::vector<std::vector<std::string>> cases = {
        {}, {"set-enabled"}, {"set-enabled", "maybe"}, {"set-soundpack", "nope"}, {"frobnicate"}};
    for (const auto& args : cases) {
        const Result result = runCtl(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_FALSE(result.err.empty());
    }
    // Checked once after all five runs: none of them may have left a pipe in the support folder.
    EXPECT_FALSE(std::filesystem::exists(home.supportDir() / "clatterly.pipe"));
}

TEST(Clatterlyctl, ListsTheInstalledSoundpacks) {
    TempHome home;
    const auto custom = home.supportDir() / "Soundpacks";
    // A lower-case id and no category: the list must show the id in upper case and the pack as
    // keyboard.
    test::writeFile(custom / "a" / "config.json",
                    R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",
                        "metadata":{"name":"Cream Switches"}})");
    test::writeFile(custom / "b" / "config.json",
                    R"({"id":"0B4A2D1E-1111-4222-8333-944455556666",
                        "metadata":{"name":"Office Mouse","category":"mouse"}})");
    // This and the next two entries are no packs: a config that does not parse, a folder without
    // one, and a file beside the folders. They must not add a line at the head of the list or
    // change the status from 0.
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
