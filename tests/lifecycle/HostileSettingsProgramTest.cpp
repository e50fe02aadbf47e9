// The real program started on settings files that once made it spin, crash or take
// gigabytes: each time it must start, sound, stay within a sane amount of memory and stop
// on SIGTERM.
#include "support/DbusSession.h"
#include "support/PulseServer.h"
#include "support/QtApplication.h"
#include "support/SinkRecorder.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"
#include "support/XTestClient.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>

namespace clatterly::test {
namespace {

namespace fs = std::filesystem;

// Far more than the program needs with its built-in packs, far less than what a buffer
// size of four billion frames or a timer thread piling up work took.
constexpr long kMemoryBoundKiB = 150 * 1024;

// The peak resident memory of a process so far, from its status file.
long peakMemoryKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// How many of `samples` looks at the program's timer thread, a few milliseconds apart,
// found it running or ready to run (state R in its stat file). At rest it sleeps until its
// next deadline; a timer thread that spins is runnable at nearly every look, however
// loaded the machine.
int busyTimerLooks(pid_t pid, int samples) {
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    int busy = 0;
    for (int i = 0; i < samples; ++i) {
        std::error_code error;
        for (const auto& task : fs::directory_iterator(tasks, error)) {
            if (readFile(task.path() / "comm") != "clatterly-timer\n") {
                continue;
            }
            const std::string stat = readFile(task.path() / "stat");
            const size_t end = stat.rfind(')');
            busy += end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'R';
        }
        waitFor([] { return false; }, 0.02);
    }
    return busy;
}

float loudestSince(const SinkRecorder& recorder, size_t fromFrame) {
    float loudest = 0;
    for (float sample : recorder.samples(fromFrame)) {
        loudest = std::max(loudest, std::fabs(sample));
    }
    return loudest;
}

bool typingIsHeard(XTestClient& keyboard, SinkRecorder& recorder) {
    const size_t from = recorder.frames();
    for (unsigned key : {KEY_A, KEY_S, KEY_D}) {
        keyboard.tap(key);
        waitFor([] { return false; }, 0.1);
    }
    return waitFor([&] { return loudestSince(recorder, from) > 0.01f; }, 1.5);
}

TEST(HostileSettingsProgram, StartsSoundsStaysSmallAndStopsOnSigterm) {
    ensureQtApplication();
    TempHome home;
    PulseServer pulse{{{"A", "Speakers"}}};
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    DbusSession session;
    DbusSession systemBus{DbusSession::Role::System};
    SinkRecorder recorder("A");
    XTestClient keyboard(xvfb.display());
    ASSERT_TRUE(keyboard.connected());

    struct Case {
        std::string name;
        std::string settings;
        bool keptAside = false;
    };
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::vector<Case> cases = {
        {"idle timeout 1e308", R"({"idleTimeoutSeconds": 1e308})"},
        {"idle timeout 1e10", R"({"idleTimeoutSeconds": 1e10})"},
        {"deep nesting", R"({"someday": )" + deep + "}", true},
        {"buffer size 4294967295", R"({"audioBufferSize": 4294967295, "pitchVariation": "inf",)"
                                   R"( "perDeviceVolume": {"A": 1e308, "default": -1}})"},
        {"buffer size 0", R"({"audioBufferSize": 0, "idleTimeoutSeconds": "nan"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.configDir());
        writeFile(home.configDir() / "settings.json", c.settings);

        Subprocess program({CLATTERLY_BINARY, "--headless"}, {{"DISPLAY", xvfb.display()}});
        const std::string started =
            "[PIPE] Listener started at " + (home.supportDir() / "clatterly.pipe").string();
        ASSERT_TRUE(program.waitForOutput(started)) << program.output() << program.errors();
        waitFor([] { return false; }, 0.3);

        EXPECT_TRUE(typingIsHeard(keyboard, recorder)) << program.errors();
        // Enough presses to re-arm the idle timer many times over.
        for (int i = 0; i < 100; ++i) {
            keyboard.tap(KEY_J);
        }
        EXPECT_TRUE(typingIsHeard(keyboard, recorder)) << program.errors();
        // A timer thread spinning on a deadline no clock can hold took a core, the key
        // sounds and SIGTERM with it.
        const int busy = busyTimerLooks(program.pid(), 40);
        EXPECT_LT(busy, 20);
        const long peak = peakMemoryKiB(program.pid());
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, kMemoryBoundKiB);
        std::printf("%s: peak resident memory %ld KiB, timer thread busy at %d of 40 looks\n",
                    c.name.c_str(), peak, busy);

        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0) << program.errors();

        bool aside = false;
        for (const auto& entry : fs::directory_iterator(home.configDir())) {
            aside |= entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0;
        }
        EXPECT_EQ(aside, c.keptAside);
        // The file it leaves behind loads again: the next start does not crash either.
        EXPECT_FALSE(
            nlohmann::json::parse(readFile(home.configDir() / "settings.json"), nullptr, false)
                .is_discarded());
    }
}

}  // namespace
}  // namespace clatterly::test
