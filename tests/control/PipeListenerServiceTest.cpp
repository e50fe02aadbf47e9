/*
 * Drives a real PipeListenerService over a named pipe in a temporary home and judges it by the
 * captured output lines, the notifications posted and the soundpack choices recorded. The listener
 * reads on its own thread, but its effects wait in a ManualDispatcher until the test drains it. A
 * test therefore waits for output, drains, and only then looks at the state. The send() helper
 * wraps that sequence; tests that need to see the steps in between write, wait and drain by hand.
 */
#include "control/PipeListenerService.h"

#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "base/StdoutChannel.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsEngine.h"
#include "support/PipeWriter.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace clatterly {
namespace {

namespace fs = std::filesystem;
using test::TempHome;
using test::waitFor;

// Upper case matters: these are the keys of installed_, which findSoundpack looks up by the text
// that Uuid::toString() returns.
const char* const kKeyboardId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const char* const kMouseId = "0B4A2D1E-1111-4222-8333-944455556666";

// The assertion ends only this helper, not the calling test, which goes on and fails at its next
// wait.
void writeToPipe(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(test::writeCommand(path, bytes)) << std::strerror(errno);
}

// Holds everything the service is built from, plus records of what it caused: posts_ for
// notifications and selections_ for soundpack choices. The service itself is not created until
// start(), so a test can first prepare the folder.
class PipeListenerServiceTest : public ::testing::Test {
  protected:
    // Both observers append to the same list, so posts_ also shows the order in which the two
    // notifications arrive.
    PipeListenerServiceTest() {
        enabledObserver_ = center_.addObserver(SettingsEngine::appStateDidChange,
                                               [this] { posts_.push_back("appStateDidChange"); });
        settingsObserver_ = center_.addObserver(SettingsEngine::settingsDidChange,
                                                [this] { posts_.push_back("settingsDidChange"); });
    }
    // The service goes first, so it is already gone when the observers are removed.
    ~PipeListenerServiceTest() override {
        service_.reset();
        center_.removeObserver(enabledObserver_);
        center_.removeObserver(settingsObserver_);
    }

    // The actions capture this and read the fields when they are called, so a test may still
    // change saveFailure_ or installed_ after start().
    PipeSoundpackActions fakeSoundpacks() {
        PipeSoundpackActions actions;
        actions.findSoundpack = [this](const Uuid& id) -> std::optional<PipeSoundpack> {
            auto it = installed_.find(id.toString());
            if (it == installed_.end()) {
                return std::nullopt;
            }
            return it->second;
        };
        actions.selectKeyboardSoundpack = [this](const Uuid& id) {
            selections_.push_back("keyboard " + id.toString());
        };
        actions.selectMouseSoundpack = [this](const Uuid& id) {
            selections_.push_back("mouse " + id.toString());
        };
        // An empty optional means the settings were saved; a text is the reason they were not.
        actions.saveSettings = [this] { return saveFailure_; };
        return actions;
    }

    // Waits until the listener has announced itself. The wait accepts any earlier announcement
    // too, so a test that starts a second service must clear the capture first.
    void start() {
        service_ = std::make_unique<PipeListenerService>(dispatcher_, center_, appState_,
                                                         fakeSoundpacks(), home_.supportDir());
        ASSERT_TRUE(waitFor([this] { return countLinesStartingWith("[PIPE] Listener started"); }));
    }

    size_t countLinesStartingWith(const std::string& prefix) const {
        const auto lines = capture_.lines();
        // rfind with position 0 can match only at the very start of the line, which makes it a
        // prefix test that does not search the rest.
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    bool hasLine(const std::string& line) const {
        const auto lines = capture_.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Sends one command and returns the lines it produced, its main-queue effects applied.
    // A sync command that follows proves the listener is done with this one: commands are
    // handled one after another on the listener thread.
    std::vector<std::string> send(const std::string& bytes, bool printsReceived = true) {
        // Cleared before the write, so a Received line left by an earlier command cannot satisfy
        // the wait below.
        capture_.clear();
        writeToPipe(service_->pipePath(), bytes);
        if (printsReceived) {
            EXPECT_TRUE(waitFor([this] { return countLinesStartingWith("[COMMAND] Received"); }));
        }
        // Without a Received line there is no sign of when the reader reopens; a sync that
        // merged with a silent write into one silent command is simply sent again.
        const std::string sync = "sync-" + std::to_string(++syncCount_);
        // The number grows with each call, so a late answer to an earlier sync is not taken for
        // this one. The wait for this line runs before drain(), which works because the answer to
        // an unknown command does not need the main queue.
        const std::string syncLine = "[COMMAND] Unknown command '" + sync + "'";
        bool synced = false;
        for (int attempt = 0; attempt < 5 && !synced; ++attempt) {
            writeToPipe(service_->pipePath(), sync);
            synced = waitFor([&] { return hasLine(syncLine); }, 2);
        }
        EXPECT_TRUE(synced);
        // The sync was answered after the command before it was handled, so that command's effects
        // are already queued. Draining runs them on this thread, and the lines are collected only
        // afterwards to include what they print.
        dispatcher_.drain();
        std::vector<std::string> lines;
        for (const auto& line : capture_.lines()) {
            // Drops both lines of each sync, the Received one and the Unknown one. A tested
            // command must not contain this text itself, or its lines would vanish as well.
            if (line.find("sync-") == std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // The order of the fields matters: center_ is built from dispatcher_, and service_ is declared
    // after the objects it is handed, so they are constructed before it and outlive it.
    TempHome home_;
    StdoutCapture capture_;
    ManualDispatcher dispatcher_;
    NotificationCenter center_{dispatcher_};
    AppStateManager appState_;
    std::map<std::string, PipeSoundpack> installed_ = {
        {kKeyboardId, {"Cream Switches", "keyboard"}},
        {kMouseId, {"Office Mouse", "mouse"}},
    };
    // One entry per selection, the category word followed by the id, such as "mouse " and then
    // kMouseId.
    std::vector<std::string> selections_;
    std::optional<std::string> saveFailure_;
    std::vector<std::string> posts_;
    ObserverToken enabledObserver_ = 0;
    ObserverToken settingsObserver_ = 0;
    std::unique_ptr<PipeListenerService> service_;
    int syncCount_ = 0;
};

using Lines = std::vector<std::string>;

TEST_F(PipeListenerServiceTest, CreatesAPrivatePipeInAPrivateFolder) {
    start();
    const fs::path pipe = home_.supportDir() / "clatterly.pipe";
    EXPECT_EQ(service_->pipePath(), pipe.string());
    struct stat info {};
    // lstat looks at the entry itself, so a link that leads to a pipe would fail the check below.
    ASSERT_EQ(::lstat(pipe.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(home_.supportDir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(capture_.lines(), (Lines{"[PIPE] Pipe created at " + pipe.string(),
                                       "[PIPE] Listener started at " + pipe.string()}));
}

// Each row leaves something else at the pipe's path before the service starts. Only a real pipe is
// kept, and then no creation line appears; anything else is announced, removed and replaced by a
// new pipe.
TEST_F(PipeListenerServiceTest, ReusesItsPipeSilentlyAndReplacesAnythingElse) {
    const fs::path pipe = home_.supportDir() / "clatterly.pipe";
    const fs::path elsewhere = home_.root() / "precious.txt";
    // The link row points here. Reading the text back after each row shows that replacing a link
    // removes the link and leaves its target alone.
    test::writeFile(elsewhere, "keep me");

    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool replaced;
    };
    const Case cases[] = {
        {"existing pipe", [&] { ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0); }, false},
        {"regular file", [&] { test::writeFile(pipe, "set-enabled off"); }, true},
        {"link to a file", [&] { fs::create_symlink(elsewhere, pipe); }, true},
        {"link to a pipe",
         [&] {
             // The target is a genuine pipe, so a check that followed the link would wrongly keep
             // it.
             const fs::path other = home_.root() / "other.pipe";
             ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
             fs::create_symlink(other, pipe);
         },
         true},
        {"directory", [&] { test::writeFile(pipe / "inner", "x"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous row's service must end before its folder is wiped. The capture is cleared
        // later, just before start(), so whatever that service still printed does not count for
        // this row.
        service_.reset();
        std::error_code error;
        fs::remove_all(home_.supportDir(), error);
        fs::create_directories(home_.supportDir());
        c.prepare();
        capture_.clear();
        start();

        Lines expected;
        if (c.replaced) {
            expected = {"[PIPE] Existing file is not a pipe. Removing.",
                        "[PIPE] Pipe created at " + pipe.string()};
        }
        expected.push_back("[PIPE] Listener started at " + pipe.string());
        EXPECT_EQ(capture_.lines(), expected);
        struct stat info {};
        ASSERT_EQ(::lstat(pipe.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(test::readFile(elsewhere), "keep me");
        // Shows that the pipe works and not merely exists. From the second row on the flag is
        // already off, yet the answer is the same because an unchanged value is announced too.
        EXPECT_EQ(send("set-enabled off"), (Lines{"[COMMAND] Received: set-enabled off",
                                                  "[COMMAND] Clatterly is now disabled"}));
    }
}

TEST_F(PipeListenerServiceTest, AnswersEachCommandOnStandardOutput) {
    start();
    struct Case {
        std::string bytes;
        Lines lines;
    };
    // Command words are matched with their case, so SET-ENABLED is unknown, while the value is
    // lowered first, so MAYBE comes back as 'maybe'. A line feed at the end is trimmed before the
    // Received line is printed; a lone line feed therefore leaves an empty command.
    const std::vector<Case> cases = {
        {"SET-ENABLED on\n",
         {"[COMMAND] Received: SET-ENABLED on", "[COMMAND] Unknown command 'SET-ENABLED'"}},
        {"set-enabled\n",
         {"[COMMAND] Received: set-enabled",
          "[COMMAND] Invalid set-enabled format. Usage: set-enabled true|false"}},
        {"set-enabled on please",
         {"[COMMAND] Received: set-enabled on please",
          "[COMMAND] Invalid set-enabled format. Usage: set-enabled true|false"}},
        // The line feed inside a command is written escaped: it never starts a line.
        {"set-enabled on\nset-enabled off\n",
         {"[COMMAND] Received: set-enabled on\\nset-enabled off",
          "[COMMAND] Invalid set-enabled format. Usage: set-enabled true|false"}},
        {"set-enabled MAYBE",
         {"[COMMAND] Received: set-enabled MAYBE",
          "[COMMAND] Invalid value for set-enabled: 'maybe'"}},
        {"set-soundpack",
         {"[COMMAND] Received: set-soundpack",
          "[COMMAND] Invalid set-soundpack format. Usage: set-soundpack <id>"}},
        {"set-soundpack not-a-uuid",
         {"[COMMAND] Received: set-soundpack not-a-uuid", "[COMMAND] Invalid UUID 'not-a-uuid'"}},
        {"set-soundpack 11111111-2222-4333-8444-555555555555",
         {"[COMMAND] Received: set-soundpack 11111111-2222-4333-8444-555555555555",
          "[COMMAND] Soundpack '11111111-2222-4333-8444-555555555555' not found"}},
        {"\n", {"[COMMAND] Received: ", "[COMMAND] Empty command"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send(c.bytes), c.lines) << "command: " << c.bytes;
    }
    // Every row above is refused, so nothing may have been selected or posted, and the flag keeps
    // its initial value.
    EXPECT_TRUE(selections_.empty());
    EXPECT_TRUE(posts_.empty());
    EXPECT_TRUE(appState_.isEnabled());
}

TEST_F(PipeListenerServiceTest, SilentWritesProduceNothing) {
    start();
    EXPECT_EQ(send("", false), Lines{});
    // The byte FF never occurs in valid UTF-8. Such a command is discarded before the Received
    // line, hence the false that skips waiting for one.
    EXPECT_EQ(send("set-enabled \xFF off", false), Lines{});
    EXPECT_TRUE(posts_.empty());
}

TEST_F(PipeListenerServiceTest, SetEnabledAcceptsEveryWordInAnyCase) {
    start();
    // On and off alternate, so each row after the first has to flip the flag; a word that was
    // ignored would leave the old value and fail.
    const std::pair<const char*, bool> values[] = {
        {"TRUE", true}, {"0", false},  {"Yes", true}, {"off", false},
        {"1", true},    {"No", false}, {"On", true},  {"false", false},
    };
    for (const auto& [word, enabled] : values) {
        posts_.clear();
        const std::string command = std::string("set-enabled ") + word;
        EXPECT_EQ(send(command), (Lines{"[COMMAND] Received: " + command,
                                        std::string("[COMMAND] Clatterly is now ") +
                                            (enabled ? "enabled" : "disabled")}));
        EXPECT_EQ(appState_.isEnabled(), enabled) << word;
        EXPECT_EQ(posts_, (Lines{"appStateDidChange", "settingsDidChange"})) << word;
    }
}

TEST_F(PipeListenerServiceTest, SetEnabledToTheCurrentValueStillAnnouncesIt) {
    start();
    // Changes the flag without the pipe. As posts_ is not cleared afterwards, the two entries
    // expected below also show that this direct call posted nothing.
    appState_.setEnabled(false);
    EXPECT_EQ(send("set-enabled false"), (Lines{"[COMMAND] Received: set-enabled false",
                                                "[COMMAND] Clatterly is now disabled"}));
    EXPECT_FALSE(appState_.isEnabled());
    EXPECT_EQ(posts_, (Lines{"appStateDidChange", "settingsDidChange"}));
}

TEST_F(PipeListenerServiceTest, SetSoundpackSelectsByCategory) {
    start();
    const std::string lowerKeyboard = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    // Three things at once: the quotes are stripped, the words after the id are ignored, and the
    // lower-case id finds the entry stored in upper case.
    EXPECT_EQ(send("set-soundpack \"" + lowerKeyboard + "\" and more words"),
              (Lines{"[COMMAND] Received: set-soundpack \"" + lowerKeyboard + "\" and more words",
                     "[COMMAND] Soundpack 'Cream Switches' applied successfully"}));
    EXPECT_EQ(send(std::string("set-soundpack ") + kMouseId),
              (Lines{std::string("[COMMAND] Received: set-soundpack ") + kMouseId,
                     "[COMMAND] Soundpack 'Office Mouse' applied successfully"}));
    EXPECT_EQ(selections_,
              (Lines{std::string("keyboard ") + kKeyboardId, std::string("mouse ") + kMouseId}));
}

TEST_F(PipeListenerServiceTest, SetSoundpackSaysWhenTheChoiceCouldNotBeSaved) {
    start();
    saveFailure_ = "Read-only file system";
    EXPECT_EQ(send(std::string("set-soundpack ") + kKeyboardId),
              (Lines{std::string("[COMMAND] Received: set-soundpack ") + kKeyboardId,
                     "[COMMAND] Soundpack 'Cream Switches' applied, but the settings could not "
                     "be saved: Read-only file system"}));
    // The selection is made even though saving fails; only the message changes.
    EXPECT_EQ(selections_, (Lines{std::string("keyboard ") + kKeyboardId}));
}

TEST_F(PipeListenerServiceTest, EffectsWaitForTheMainQueueInTheOrderRead) {
    start();
    writeToPipe(service_->pipePath(), "set-enabled off");
    // The second write has to wait for this, since two writes that overlap can be read as one
    // command.
    ASSERT_TRUE(waitFor([this] { return countLinesStartingWith("[COMMAND] Received") == 1; }));
    writeToPipe(service_->pipePath(), "set-enabled on");
    // Each command leaves one entry in the queue, so two entries mean both were read and neither
    // has run yet.
    ASSERT_TRUE(waitFor([this] { return dispatcher_.pendingCount() == 2; }));
    EXPECT_TRUE(appState_.isEnabled());
    EXPECT_EQ(countLinesStartingWith("[COMMAND] Clatterly is now"), 0u);

    dispatcher_.drain();
    // Off and then on ends where it began, so the flag alone cannot prove that anything ran. The
    // last two captured lines show both effects and their order.
    EXPECT_TRUE(appState_.isEnabled());
    const auto lines = capture_.lines();
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
              (Lines{"[COMMAND] Clatterly is now disabled", "[COMMAND] Clatterly is now enabled"}));
}

TEST_F(PipeListenerServiceTest, DropsAnOverlongCommandAndGoesOn) {
    start();
    // Far beyond the limit, and a text that would be a valid command if it were cut short.
    const std::string huge = "set-enabled off" + std::string(1 << 20, ' ') + "x";
    capture_.clear();
    writeToPipe(service_->pipePath(), huge);
    ASSERT_TRUE(waitFor([this] { return countLinesStartingWith("[PIPE] Dropped") == 1; }));
    // The size reported is that of the whole text, 15 + 1048576 + 1 = 1048592 bytes, so the
    // listener reads on to the end of an overlong command and does not treat the rest as a new
    // one.
    EXPECT_EQ(capture_.lines(),
              (Lines{"[PIPE] Dropped a command of " + std::to_string(huge.size()) +
                     " bytes (the limit is 65536)"}));
    EXPECT_TRUE(appState_.isEnabled());
    // Exactly at the limit is still one command.
    const std::string longest =
        "set-enabled off" + std::string(PipeListenerService::maximumCommandLength - 15, '\n');
    // The 15 characters of the command and 65521 line feeds make 65536 bytes. The line feeds are
    // trimmed, which leaves a plain command.
    EXPECT_EQ(send(longest), (Lines{"[COMMAND] Received: set-enabled off",
                                    "[COMMAND] Clatterly is now disabled"}));
}

TEST_F(PipeListenerServiceTest, HandedOverCommandsReportTheirOutcome) {
    start();
    struct Case {
        std::string text;
        bool applied;
        std::string message;
    };
    const Case cases[] = {
        {"set-enabled off", true, "Clatterly is now disabled"},
        {std::string("set-soundpack ") + kMouseId, true,
         "Soundpack 'Office Mouse' applied successfully"},
        {"set-enabled maybe", false, "Invalid value for set-enabled: 'maybe'"},
        {"set-soundpack 11111111-2222-4333-8444-555555555555", false,
         "Soundpack '11111111-2222-4333-8444-555555555555' not found"},
        {"frobnicate", false, "Unknown command 'frobnicate'"},
    };
    for (const auto& c : cases) {
        capture_.clear();
        std::optional<PipeCommandOutcome> outcome;
        // Bypasses the pipe and gives the result to a callback, which must have run by the time
        // the queue is drained. Its message is the output line without the "[COMMAND] " prefix.
        service_->runCommand(c.text, [&](const PipeCommandOutcome& o) { outcome = o; });
        dispatcher_.drain();
        ASSERT_TRUE(outcome) << c.text;
        EXPECT_EQ(outcome->applied, c.applied) << c.text;
        EXPECT_EQ(outcome->message, c.message);
        EXPECT_EQ(capture_.lines(),
                  (Lines{"[COMMAND] Received: " + c.text, "[COMMAND] " + c.message}));
    }
    // The first row switched the flag off, and no later row may switch it back.
    EXPECT_FALSE(appState_.isEnabled());
}

TEST_F(PipeListenerServiceTest, CleanupRemovesThePipe) {
    start();
    capture_.clear();
    service_->cleanup();
    // symlink_status does not follow links, so even a dangling link left at the path would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(service_->pipePath())));
    EXPECT_EQ(capture_.lines(), Lines{"[PIPE] Pipe cleaned up"});
}

TEST_F(PipeListenerServiceTest, AFailedCreationIsReportedAndOpeningIsRetried) {
    // A file where the support folder should be makes both creation and opening fail.
    std::error_code error;
    fs::remove_all(home_.supportDir(), error);
    test::writeFile(home_.supportDir(), "not a folder");
    service_ = std::make_unique<PipeListenerService>(dispatcher_, center_, appState_,
                                                     fakeSoundpacks(), home_.supportDir());
    // A single failure could be the only attempt; the second one proves that the listener tries
    // again.
    ASSERT_TRUE(waitFor([this] { return countLinesStartingWith("[PIPE] Failed to open") >= 2; }));
    const auto lines = capture_.lines();
    EXPECT_EQ(lines[0], "[PIPE] Failed to create pipe: Not a directory");
    // The listener announces itself even though no pipe could be created, so this line does not
    // mean that the pipe can be opened.
    EXPECT_EQ(lines[1], "[PIPE] Listener started at " + service_->pipePath());
    EXPECT_EQ(lines[2], "[PIPE] Failed to open pipe: Not a directory");
}

}  // namespace
}  // namespace clatterly
