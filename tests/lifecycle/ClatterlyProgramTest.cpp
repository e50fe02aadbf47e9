// The real program, black-box: `clatterly --headless` in a temporary home with its own
// PulseAudio server, X server and session bus, driven through its command pipe, its command
// line, the keyboard and a fake music player, and judged by its standard output, its files,
// the notifications it sends and what reaches the speakers.
#include "support/DbusSession.h"
#include "support/FakeDbusServices.h"
#include "support/PipeWriter.h"
#include "support/PulseServer.h"
#include "support/QtApplication.h"
#include "support/SinkRecorder.h"
#include "support/SoundpackFixtures.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"
#include "support/XTestClient.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <thread>

namespace clatterly::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const char* const kCedarThock = "660A340B-17F5-408C-A509-CDBCB67F7E55";
const char* const kPebbleMouse = "F9B2A1AF-0B43-4897-B89A-B6759A1B1D37";

void pause(double seconds) {
    waitFor([] { return false; }, seconds);
}

// Everything a running Clatterly needs around it, each part started by this test.
class ProgramWorld {
  public:
    ProgramWorld() { ensureQtApplication(); }
    ~ProgramWorld() { program.reset(); }

    void writeSettings(const nlohmann::json& settings) {
        writeFile(home.configDir() / "settings.json", settings.dump());
    }

    std::optional<std::string> storedSetting(const std::string& key) {
        const auto settings =
            nlohmann::json::parse(readFile(home.configDir() / "settings.json"), nullptr, false);
        if (!settings.is_object() || !settings.contains(key) || !settings[key].is_string()) {
            return std::nullopt;
        }
        return settings[key].get<std::string>();
    }

    void start(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), {CLATTERLY_BINARY, "--headless"});
        program = std::make_unique<Subprocess>(
            arguments, std::map<std::string, std::string>{{"DISPLAY", xvfb.display()}});
        ASSERT_TRUE(waitForLine("[PIPE] Listener started at " + pipePath().string()))
            << program->output() << program->errors();
    }

    fs::path pipePath() const { return home.supportDir() / "clatterly.pipe"; }

    Lines outputLines() {
        const std::string text = program->output();
        Lines lines;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    Lines commandLines() {
        Lines lines;
        for (auto& line : outputLines()) {
            if (line.rfind("[COMMAND]", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    bool waitForLine(const std::string& line, double seconds = 20) {
        return waitFor(
            [&] {
                const Lines lines = outputLines();
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            },
            seconds);
    }

    void write(const std::string& bytes) { ASSERT_TRUE(writeCommand(pipePath(), bytes)); }

    // Writes one command and returns the "[COMMAND]" lines it produced.
    Lines send(const std::string& bytes, size_t expectedLines) {
        const size_t before = commandLines().size();
        write(bytes);
        waitFor([&] { return commandLines().size() >= before + expectedLines; });
        pause(0.05);  // anything more would be an unexpected extra line
        const Lines lines = commandLines();
        return Lines(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    }

    TempHome home;
    PulseServer pulse{{{"A", "Speakers"}}};
    XvfbServer xvfb;
    DbusSession session;
    DbusSession systemBus{DbusSession::Role::System};
    FakeNotificationServer notifications{session.address()};
    std::unique_ptr<Subprocess> program;
};

TEST(ClatterlyProgram, AnswersPipeCommandsAndRemovesThePipeOnSigterm) {
    ProgramWorld world;
    ASSERT_TRUE(world.xvfb.running()) << world.xvfb.error();
    world.start();

    struct Case {
        std::string bytes;
        Lines lines;
    };
    const std::string lowerCedar = "660a340b-17f5-408c-a509-cdbcb67f7e55";
    const std::vector<Case> cases = {
        {"set-enabled OFF\n",
         {"[COMMAND] Received: set-enabled OFF", "[COMMAND] Clatterly is now disabled"}},
        {"set-enabled Yes",
         {"[COMMAND] Received: set-enabled Yes", "[COMMAND] Clatterly is now enabled"}},
        {"set-enabled\n",
         {"[COMMAND] Received: set-enabled",
          "[COMMAND] Invalid set-enabled format. Usage: set-enabled true|false"}},
        {"set-soundpack\n",
         {"[COMMAND] Received: set-soundpack",
          "[COMMAND] Invalid set-soundpack format. Usage: set-soundpack <id>"}},
        {"SET-ENABLED on\n",
         {"[COMMAND] Received: SET-ENABLED on", "[COMMAND] Unknown command 'SET-ENABLED'"}},
        {"set-soundpack \"" + lowerCedar + "\"\n",
         {"[COMMAND] Received: set-soundpack \"" + lowerCedar + "\"",
          "[COMMAND] Soundpack 'Cedar Thock' applied successfully"}},
        {"set-soundpack 00000000-0000-4000-8000-000000000000",
         {"[COMMAND] Received: set-soundpack 00000000-0000-4000-8000-000000000000",
          "[COMMAND] Soundpack '00000000-0000-4000-8000-000000000000' not found"}},
        {"\n", {"[COMMAND] Received: ", "[COMMAND] Empty command"}},
        {"", {}},
        {std::string("set-soundpack ") + kPebbleMouse,
         {std::string("[COMMAND] Received: set-soundpack ") + kPebbleMouse,
          "[COMMAND] Soundpack 'Pebble Mouse' applied successfully"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(world.send(c.bytes, c.lines.size()), c.lines) << "command: " << c.bytes;
    }
    // The mouse pack became the mouse pack; the keyboard pack stayed.
    // (The settings file follows on its own thread a moment later.)
    EXPECT_TRUE(
        waitFor([&] { return world.storedSetting("currentMouseSoundpack") == kPebbleMouse; }));
    EXPECT_EQ(world.storedSetting("currentKeyboardSoundpack"), kCedarThock);

    world.program->signal(SIGTERM);
    EXPECT_EQ(world.program->wait(), 0) << world.program->errors();
    EXPECT_EQ(world.outputLines().back(), "[PIPE] Pipe cleaned up");
    EXPECT_FALSE(fs::exists(fs::symlink_status(world.pipePath())));
}

TEST(ClatterlyProgram, ImportsAndSelectsArchivesNamedOnTheCommandLine) {
    ProgramWorld world;
    const std::string id = "5A1E0C4B-7D2F-4E11-9A3C-0F1B2C3D4E5F";
    const fs::path archive = world.home.root() / "Imported.CLATTERLY";
    writeZip(archive, {{"Imported Thock/config.json",
                        configJson({id, "Imported Thock", "Brand", "Author", "keyboard", {}})}});
    const fs::path broken = world.home.root() / "broken.clatterly";
    writeFile(broken, "this is no zip archive");
    const fs::path notes = world.home.root() / "notes.txt";
    writeFile(notes, "not an archive at all");

    world.start({broken.string(), notes.string(), archive.string()});
    ASSERT_TRUE(waitFor([&] { return !world.notifications.notifications().empty(); }));
    const auto& notification = world.notifications.notifications().front();
    EXPECT_EQ(notification.summary, "Clatterly");
    EXPECT_EQ(notification.body, "Imported Thock has been imported and enabled.");
    // Without a tray, standard output says it too.
    EXPECT_TRUE(world.waitForLine("[IMPORT] Imported Thock has been imported and enabled."));
    // Settings are written in the background: the choice reaches the file a little later.
    EXPECT_TRUE(waitFor([&] { return world.storedSetting("currentKeyboardSoundpack") == id; }))
        << world.storedSetting("currentKeyboardSoundpack").value_or("none");
    EXPECT_TRUE(fs::exists(world.home.supportDir() / "Soundpacks" / id / "config.json"));
    waitFor([&] {
        const std::string said = world.program->errors();
        return said.find("Unable to import soundpack: '" + notes.string()) != said.npos;
    });
    const std::string errors = world.program->errors();
    // One line for the broken archive, one for the text file saying what would do.
    size_t failures = 0;
    for (size_t at = 0; (at = errors.find("Unable to import soundpack: ", at)) != errors.npos;
         ++at) {
        ++failures;
    }
    EXPECT_EQ(failures, 2u) << errors;
    EXPECT_NE(errors.find("Unable to import soundpack: '" + notes.string() +
                          "' is not a soundpack archive (.clatterly), a soundpack folder, a "
                          "Mechvibes pack (folder or .zip) or the config.json in a pack folder\n"),
              std::string::npos)
        << errors;
}

TEST(ClatterlyProgram, RunsOncePerUserAndHandsArchivesToTheRunningOne) {
    ProgramWorld world;
    world.start();
    const std::map<std::string, std::string> display{{"DISPLAY", world.xvfb.display()}};

    // Started again without files: it says so and leaves.
    Subprocess again({CLATTERLY_BINARY, "--headless"}, display);
    EXPECT_EQ(again.wait(), 0) << again.errors();
    EXPECT_EQ(again.output(), "Clatterly is already running\n");

    // Started again with an archive, named relative to the second start's own folder.
    const std::string id = "5A1E0C4B-7D2F-4E11-9A3C-0F1B2C3D4E5F";
    const fs::path archive = world.home.root() / "Handed Over.clatterly";
    writeZip(archive, {{"Handed/config.json",
                        configJson({id, "Handed Over", "Brand", "Author", "keyboard", {}})}});
    Subprocess opener({CLATTERLY_BINARY, fs::relative(archive).string()}, display);
    EXPECT_EQ(opener.wait(), 0) << opener.errors();
    // It waits for the outcome and says it.
    EXPECT_EQ(opener.output(), "Imported Handed Over (" + id + ") and made it current\n");
    // The settings file follows on its own thread a moment later.
    EXPECT_TRUE(waitFor([&] { return world.storedSetting("currentKeyboardSoundpack") == id; }))
        << world.storedSetting("currentKeyboardSoundpack").value_or("(none)");
    ASSERT_TRUE(waitFor([&] { return !world.notifications.notifications().empty(); }));
    EXPECT_EQ(world.notifications.notifications().front().body,
              "Handed Over has been imported and enabled.");
    // Only the first process listens on the pipe and owns the settings.
    EXPECT_EQ(opener.output().find("[PIPE]"), std::string::npos);

    // A refusal reaches the one who asked, as one line and a failing exit status; a pack
    // named by its config.json is its folder.
    const fs::path broken = world.home.root() / "broken.clatterly";
    writeFile(broken, "this is no zip archive");
    const fs::path notes = world.home.root() / "notes.txt";
    writeFile(notes, "not an archive at all");
    const std::string folderId = "5A1E0C4B-7D2F-4E11-9A3C-0F1B2C3D4E60";
    const fs::path folder = world.home.root() / "Folder Pack";
    writeFile(folder / "config.json",
              configJson({folderId, "Folder Pack", "Brand", "Author", "keyboard", {}}));
    struct Case {
        std::vector<std::string> files;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{broken.string()}, 1, "", "clatterly: cannot import: "},
        {{notes.string()},
         1,
         "",
         "clatterly: '" + notes.string() +
             "' is not a soundpack archive (.clatterly), a soundpack folder, a Mechvibes pack "
             "(folder or .zip) or the config.json in a pack folder\n"},
        {{(world.home.root() / "gone.clatterly").string()},
         1,
         "",
         "clatterly: '" + (world.home.root() / "gone.clatterly").string() + "' does not exist\n"},
        {{(folder / "config.json").string()},
         0,
         "Imported Folder Pack (" + folderId + ") and made it current\n",
         ""},
        {{broken.string(), archive.string()},
         1,
         "Imported Handed Over (" + id + ") and made it current\n",
         "clatterly: cannot import: "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {CLATTERLY_BINARY};
        arguments.insert(arguments.end(), c.files.begin(), c.files.end());
        Subprocess second(arguments, display);
        EXPECT_EQ(second.wait(), c.status) << c.files[0];
        EXPECT_EQ(second.output(), c.out) << c.files[0];
        const std::string errors = second.errors();
        EXPECT_EQ(errors.rfind(c.err, 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), c.err.empty() ? 0 : 1) << errors;
    }
    EXPECT_EQ(world.storedSetting("currentKeyboardSoundpack"), id);
    EXPECT_TRUE(fs::exists(world.home.supportDir() / "Soundpacks" / folderId / "config.json"));

    // A Clatterly killed outright leaves its lock behind; the next start takes it over.
    world.program->signal(SIGKILL);
    world.program->wait();
    ASSERT_TRUE(fs::exists(world.home.runtimeDir() / "clatterly.lock"));
    world.start();
    Subprocess third({CLATTERLY_BINARY, "--headless"}, display);
    EXPECT_EQ(third.wait(), 0);
    EXPECT_EQ(third.output(), "Clatterly is already running\n");
}

TEST(ClatterlyProgram, HangUpEndsItAsCleanlyAsTerminate) {
    ProgramWorld world;
    world.start();
    world.program->signal(SIGHUP);
    EXPECT_EQ(world.program->wait(), 0) << world.program->errors();
    EXPECT_EQ(world.outputLines().back(), "[PIPE] Pipe cleaned up");
    EXPECT_FALSE(fs::exists(fs::symlink_status(world.pipePath())));
    EXPECT_FALSE(fs::exists(world.home.runtimeDir() / "clatterly.socket"));
    EXPECT_FALSE(fs::exists(world.home.runtimeDir() / "clatterly.lock"));
}

TEST(ClatterlyProgram, AnUnreachableDisplayMeansNoTrayInsteadOfACrash) {
    ProgramWorld world;
    using Environment = std::map<std::string, std::string>;
    const std::pair<Environment, std::string> cases[] = {
        // A display left over from a session that has ended.
        {{{"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", ""}}, "cannot open the display ':97'"},
        // A Wayland session without Xwayland whose compositor has gone; no session bus
        // either.
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-gone"}, {"DBUS_SESSION_BUS_ADDRESS", ""}},
         "cannot open the Wayland display 'wayland-gone'"},
    };
    for (auto [environment, reason] : cases) {
        environment["QT_QPA_PLATFORM"] = "";
        Subprocess program({CLATTERLY_BINARY}, environment);
        const std::string line = "clatterly: " + reason + "; running without a tray icon\n";
        ASSERT_TRUE(waitFor([&] { return program.errors().find(line) != std::string::npos; }))
            << program.errors();
        // Still running a moment later (Qt would have aborted by now), and it still answers.
        pause(0.5);
        const auto status = runCommand({CLATTERLYCTL_BINARY, "status"});
        EXPECT_EQ(status.status, 0) << status.output;
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0) << program.errors();
        if (environment.count("DBUS_SESSION_BUS_ADDRESS") != 0) {
            // Without a bus there are no notifications: said once, and why.
            const std::string errors = program.errors();
            const std::string off = "clatterly: notifications are off: there is no session bus";
            EXPECT_NE(errors.find(off), std::string::npos) << errors;
            EXPECT_EQ(errors.find(off), errors.rfind(off)) << errors;
            EXPECT_EQ(program.output().find("Error requesting notification permissions"),
                      std::string::npos)
                << program.output();
        }
    }
}

// Four scripts calling clatterlyctl at once: each call that reports success was applied,
// and none is lost or reported as applied when it was not.
TEST(ClatterlyProgram, ParallelClatterlyctlCallsSucceedOnlyWhenApplied) {
    ProgramWorld world;
    world.start();
    constexpr int kLoops = 4;
    constexpr int kCalls = 40;
    std::atomic<int> successes{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> loops;
    for (int loop = 0; loop < kLoops; ++loop) {
        loops.emplace_back([&, loop] {
            for (int call = 0; call < kCalls; ++call) {
                const bool on = (call + loop) % 2 == 0;
                const auto result =
                    runCommand({CLATTERLYCTL_BINARY, "set-enabled", on ? "on" : "off"});
                (result.status == 0 ? successes : failures)++;
            }
        });
    }
    for (auto& loop : loops) {
        loop.join();
    }
    const auto applied = [&] {
        const Lines lines = world.commandLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("[COMMAND] Clatterly is now ", 0) == 0;
        });
    };
    EXPECT_EQ(successes, kLoops * kCalls);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(applied(), successes.load());

    // The status reflects what was applied last.
    const auto lastOn = runCommand({CLATTERLYCTL_BINARY, "set-enabled", "on"});
    ASSERT_EQ(lastOn.status, 0);
    const auto status = runCommand({CLATTERLYCTL_BINARY, "status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.output.find("Sounds:          enabled\n"), std::string::npos) << status.output;
    EXPECT_NE(
        status.output.find("Keyboard pack:   Cedar Thock (" + std::string(kCedarThock) + ")\n"),
        std::string::npos)
        << status.output;
    EXPECT_NE(status.output.find("Input:           x11, running\n"), std::string::npos)
        << status.output;
    EXPECT_NE(status.output.find("Output device:   Speakers (system default)\n"), std::string::npos)
        << status.output;
    // The server as it names itself: PipeWire says so in the name pipewire-pulse reports.
    const std::string server = world.pulse.kind() == SoundServerKind::PipeWire
                                   ? "Sound server:    PulseAudio (on PipeWire "
                                   : "Sound server:    pulseaudio, version ";
    EXPECT_NE(status.output.find(server), std::string::npos) << status.output;
    const std::string output = world.pulse.kind() == SoundServerKind::PipeWire
                                   ? "Audio output:    native PipeWire stream\n"
                                   : "Audio output:    PulseAudio stream\n";
    EXPECT_NE(status.output.find(output), std::string::npos) << status.output;
}

// The loudest sample recorded since `fromFrame`.
float loudestSince(const SinkRecorder& recorder, size_t fromFrame) {
    float loudest = 0;
    for (float sample : recorder.samples(fromFrame)) {
        loudest = std::max(loudest, std::fabs(sample));
    }
    return loudest;
}

// Types a few letters and says whether any of it was heard within a moment.
bool typingIsHeard(XTestClient& keyboard, SinkRecorder& recorder) {
    const size_t from = recorder.frames();
    for (unsigned key : {KEY_A, KEY_S, KEY_D}) {
        keyboard.tap(key);
        pause(0.1);
    }
    return waitFor([&] { return loudestSince(recorder, from) > 0.01f; }, 1.5);
}

TEST(ClatterlyProgram, StaysSilentWhileMusicPlaysOrWhenDisabled) {
    ProgramWorld world;
    world.writeSettings({{"autoMuteOnMusicPlayback", true}});
    FakeMprisPlayer player(world.session.address(), "spotify", "Playing");
    ASSERT_TRUE(player.registered());
    SinkRecorder recorder("A");
    world.start();
    XTestClient keyboard(world.xvfb.display());
    ASSERT_TRUE(keyboard.connected());

    // The first poll comes at once; its answer mutes the keys.
    ASSERT_TRUE(waitFor([&] { return player.statusQueries() >= 1; }));
    pause(0.3);
    EXPECT_FALSE(typingIsHeard(keyboard, recorder));

    // Paused: from the next poll on, keys sound again.
    player.setStatus("Paused");
    const int asked = player.statusQueries();
    ASSERT_TRUE(waitFor([&] { return player.statusQueries() > asked; }, 6));
    pause(0.3);
    EXPECT_TRUE(typingIsHeard(keyboard, recorder));

    // The master switch through the pipe.
    world.write("set-enabled off");
    ASSERT_TRUE(world.waitForLine("[COMMAND] Clatterly is now disabled"));
    EXPECT_FALSE(typingIsHeard(keyboard, recorder));
    world.write("set-enabled on");
    ASSERT_TRUE(world.waitForLine("[COMMAND] Clatterly is now enabled"));
    EXPECT_TRUE(typingIsHeard(keyboard, recorder));
}

TEST(ClatterlyProgram, TheToggleShortcutConfirmsWithANotificationItRemovesLater) {
    ProgramWorld world;
    // Control + Option (Alt) + K.
    world.writeSettings(
        {{"shortcut.toggleClatterly", {{"keyCode", 40}, {"modifiers", {"control", "option"}}}}});
    world.start();
    XTestClient keyboard(world.xvfb.display());
    ASSERT_TRUE(keyboard.connected());
    pause(0.3);

    keyboard.key(KEY_LEFTCTRL, true);
    keyboard.key(KEY_LEFTALT, true);
    keyboard.tap(KEY_K);
    keyboard.key(KEY_LEFTALT, false);
    keyboard.key(KEY_LEFTCTRL, false);

    ASSERT_TRUE(waitFor([&] { return !world.notifications.notifications().empty(); }));
    const auto notification = world.notifications.notifications().front();
    EXPECT_EQ(notification.summary, "Clatterly");
    EXPECT_EQ(notification.body, "Disabled");
    EXPECT_TRUE(world.notifications.closed().empty());
    // Removed about five seconds later.
    ASSERT_TRUE(waitFor([&] { return !world.notifications.closed().empty(); }, 15));
    EXPECT_EQ(world.notifications.closed(), std::vector<uint32_t>{notification.id});
}

}  // namespace
}  // namespace clatterly::test
