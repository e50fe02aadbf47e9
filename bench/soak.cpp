// The soak: the real `clatterly --headless` for minutes, in a private home with its own
// PulseAudio server, X server and buses, while the world around it misbehaves: the sound
// server restarts, the sink it plays on vanishes and returns, keys arrive a thousand a second,
// the program is killed while it writes its settings, and scripts call clatterlyctl in
// parallel. After every round typing must sound again, memory must stay put and nothing may
// be lost. Run by scripts/soak; not part of the test suite (it takes minutes).
//
//   bench_soak [--quick] [--sinks]   --quick runs every round briefly, as a smoke check;
//                                    --sinks runs only the sink unload/reload cycles
#include "support/DbusSession.h"
#include "support/PipeWriter.h"
#include "support/PulseServer.h"
#include "support/QtApplication.h"
#include "support/SinkRecorder.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"
#include "support/XTestClient.h"
#include "support/XvfbServer.h"

#include <nlohmann/json.hpp>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace clatterly::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

const char* const kCedarThock = "660A340B-17F5-408C-A509-CDBCB67F7E55";
const char* const kSparrowClicky = "D2162092-4BAF-4A86-B970-5974A844B2C4";
constexpr float kLoud = 0.01f;

void sleepFor(double seconds) {
    std::this_thread::sleep_for(Seconds(seconds));
}

double secondsSince(Clock::time_point start) {
    return Seconds(Clock::now() - start).count();
}

// The outcome of one round: how many trials held, the figures worth printing, and what went
// wrong in the trials that did not.
struct Round {
    std::string name;
    int trials = 0;
    int passed = 0;
    std::vector<std::string> figures;
    std::vector<std::string> failures;

    void pass() {
        ++trials;
        ++passed;
    }
    void fail(const std::string& why) {
        ++trials;
        if (failures.size() < 10) {
            failures.push_back(why);
        }
    }
};

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string summary(std::vector<double> values, const char* unit) {
    if (values.empty()) {
        return "none";
    }
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    return format("median %.2f", median) + unit + format(", worst %.2f", values.back()) + unit +
           " (" + std::to_string(values.size()) + " trials)";
}

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Everything the program needs around it, each part started here and stopped by pid.
class SoakWorld {
  public:
    SoakWorld() { ensureQtApplication(); }
    ~SoakWorld() { stopProgram(); }

    void writeSettings(const nlohmann::json& settings) {
        writeFile(home.configDir() / "settings.json", settings.dump());
    }
    fs::path settingsFile() const { return home.configDir() / "settings.json"; }
    fs::path pipePath() const { return home.supportDir() / "clatterly.pipe"; }

    bool startProgram() {
        program = std::make_unique<Subprocess>(
            std::vector<std::string>{CLATTERLY_BINARY, "--headless"},
            std::map<std::string, std::string>{{"DISPLAY", xvfb.display()}});
        return program->waitForOutput("[PIPE] Listener started at", std::chrono::seconds(20));
    }
    void stopProgram() {
        if (program) {
            program->signal(SIGTERM);
            program->wait(std::chrono::seconds(10));
            program.reset();
        }
    }
    bool programRunning() { return program && !program->wait(std::chrono::milliseconds(0)); }

    // Reads what the program wrote so far: a pipe nobody reads fills up and the program's
    // next log line would block it.
    void drainOutput() {
        if (program) {
            program->output();
            program->errors();
        }
    }

    void record() {
        recorder.reset();
        recorder = std::make_unique<SinkRecorder>("A");
    }

    // Taps a key every 100 ms until the sink plays something loud; the seconds from `start`
    // to the first loud sample, or nothing within `limit` seconds.
    std::optional<double> secondsUntilSound(Clock::time_point start, double limit) {
        while (secondsSince(start) < limit) {
            drainOutput();
            const size_t from = recorder->frames();
            keys.tap(KEY_A);
            if (recorder->waitForLoud(kLoud, from, std::chrono::milliseconds(100))) {
                return secondsSince(start);
            }
        }
        return std::nullopt;
    }

    // Types `count` keys 100 ms apart and returns the longest stretch without a loud sample
    // in what the sink played meanwhile, in seconds: a stream torn down again after it came
    // back shows as a long gap.
    double longestSilenceWhileTyping(int count) {
        const size_t from = recorder->frames();
        for (int i = 0; i < count; ++i) {
            keys.tap(i % 2 ? KEY_S : KEY_D);
            sleepFor(0.1);
            drainOutput();
        }
        sleepFor(0.1);
        const std::vector<float> left = recorder->channel(0, from);
        size_t last = 0;
        size_t longest = 0;
        for (size_t i = 0; i < left.size(); ++i) {
            if (std::fabs(left[i]) >= kLoud) {
                longest = std::max(longest, i - last);
                last = i;
            }
        }
        longest = std::max(longest, left.size() - last);
        return static_cast<double>(longest) / recorder->rate();
    }

    TempHome home;
    PulseServer pulse{{{"A", "Speakers"}, {"B", "Headset"}}};
    XvfbServer xvfb;
    DbusSession session;
    DbusSession systemBus{DbusSession::Role::System};
    XTestClient keys{xvfb.display()};
    std::unique_ptr<Subprocess> program;
    std::unique_ptr<SinkRecorder> recorder;
};

// Typing after a change must sound within `limit` seconds and then keep sounding: judged on
// the round's own terms and added to its figures.
void checkTypingSounds(SoakWorld& world, Round& round, Clock::time_point since, double limit,
                       std::vector<double>& timesToSound, const std::string& trial) {
    const auto toSound = world.secondsUntilSound(since, limit);
    if (!toSound) {
        if (round.failures.empty() && std::getenv("SOAK_STACKS_ON_FAILURE")) {
            const auto stacks = runCommand({"gdb", "-p", std::to_string(world.program->pid()),
                                            "-batch", "-ex", "thread apply all bt 12"},
                                           {}, std::chrono::seconds(60));
            std::fprintf(stderr, "%s\n", stacks.output.c_str());
        }
        std::string log = world.program->errors();
        if (round.failures.empty() && log.size() > 1500) {
            log = log.substr(log.size() - 1500);
        }
        round.fail(trial + ": no sound within " + format("%.0f s", limit) +
                   (round.failures.empty() ? "; the program's log ends:\n" + log : ""));
        return;
    }
    timesToSound.push_back(*toSound);
    const double gap = world.longestSilenceWhileTyping(20);
    if (gap > 0.4) {
        round.fail(trial + format(": sound came back, then %.2f s of silence while typing", gap));
        return;
    }
    round.pass();
}

Round serverRestarts(SoakWorld& world, int count) {
    Round round{"sound-server restarts"};
    std::vector<double> timesToSound;
    for (int i = 0; i < count; ++i) {
        world.recorder.reset();
        // Half of them end the server as a crash would, half ask it to quit.
        if (i % 2) {
            world.pulse.kill();
        } else {
            world.pulse.stop();
        }
        world.pulse.start();
        const auto back = Clock::now();
        world.record();
        checkTypingSounds(world, round, back, 5, timesToSound, "restart " + std::to_string(i));
    }
    round.figures.push_back("typing sounds again after " + summary(timesToSound, " s"));
    return round;
}

Round sinkCycles(SoakWorld& world, int count, bool chosenDevice) {
    Round round{chosenDevice ? "sink unload/reload, device chosen"
                             : "sink unload/reload, system default"};
    std::mt19937 random(chosenDevice ? 7 : 11);
    std::vector<double> timesToSound;
    for (int i = 0; i < count; ++i) {
        world.recorder.reset();
        world.pulse.unloadSink("A");
        // Often within the device-change debounce, sometimes well after it.
        sleepFor(std::uniform_real_distribution<double>(0.0, i % 5 == 4 ? 1.5 : 0.3)(random));
        world.pulse.loadSink({"A", "Speakers"});
        world.pulse.setDefaultSink("A");
        const auto back = Clock::now();
        world.record();
        checkTypingSounds(world, round, back, 5, timesToSound, "cycle " + std::to_string(i));
    }
    round.figures.push_back("typing sounds again after " + summary(timesToSound, " s"));
    return round;
}

Round keyFlood(SoakWorld& world, double seconds) {
    Round round{"1000 key events per second"};
    const long before = residentKilobytes(world.program->pid());
    const auto start = Clock::now();
    long events = 0;
    static const unsigned kKeys[] = {KEY_A, KEY_S, KEY_D, KEY_F, KEY_J, KEY_K, KEY_L, KEY_SPACE};
    while (secondsSince(start) < seconds) {
        world.drainOutput();
        // Pace to one event per millisecond on average, catching up after slow calls.
        const long due = static_cast<long>(secondsSince(start) * 1000);
        for (; events < due; ++events) {
            world.keys.key(kKeys[(events / 2) % 8], events % 2 == 0);
        }
        sleepFor(0.001);
    }
    world.keys.key(KEY_SPACE, false);
    const double rate = static_cast<double>(events) / secondsSince(start);
    sleepFor(1);
    const long after = residentKilobytes(world.program->pid());
    round.figures.push_back(format("%.0f events/s sent", rate) + ", RSS " +
                            std::to_string(before / 1024) + " -> " + std::to_string(after / 1024) +
                            " MB");
    if (!world.programRunning()) {
        round.fail("the program ended during the flood");
        return round;
    }
    std::vector<double> timesToSound;
    checkTypingSounds(world, round, Clock::now(), 2, timesToSound, "after the flood");
    return round;
}

// Parallel clatterlyctl callers: every call that reports success must have been applied.
Round parallelControl(SoakWorld& world, int loops, int callsPerLoop) {
    Round round{"parallel clatterlyctl"};
    const auto countApplied = [&] {
        int applied = 0;
        std::istringstream lines(world.program->output());
        for (std::string line; std::getline(lines, line);) {
            applied += line.rfind("[COMMAND] Clatterly is now", 0) == 0;
        }
        return applied;
    };
    const int appliedBefore = countApplied();
    std::atomic<int> successes{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int loop = 0; loop < loops; ++loop) {
        callers.emplace_back([&, loop] {
            for (int call = 0; call < callsPerLoop; ++call) {
                const auto result = runCommand(
                    {CLATTERLYCTL_BINARY, "set-enabled", (call + loop) % 2 ? "off" : "on"}, {},
                    std::chrono::seconds(30));
                (result.status == 0 ? successes : failures)++;
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    waitFor([&] { return countApplied() - appliedBefore >= successes; }, 5);
    const int applied = countApplied() - appliedBefore;
    round.figures.push_back(std::to_string(loops * callsPerLoop) +
                            " calls: " + std::to_string(successes) + " reported success, " +
                            std::to_string(failures) + " failure, " + std::to_string(applied) +
                            " applied");
    for (int i = 0; i < successes; ++i) {
        if (i < applied) {
            round.pass();
        } else {
            round.fail("a call reported success but its command was never applied");
        }
    }
    runCommand({CLATTERLYCTL_BINARY, "set-enabled", "on"});
    return round;
}

// Kills the program (SIGKILL) at random moments while it writes its settings; the file must
// always read back whole, never be set aside as corrupt, and keep what it held before.
Round killsDuringWrites(SoakWorld& world, int count) {
    Round round{"kill -9 during settings writes"};
    std::mt19937 random(3);
    for (int i = 0; i < count; ++i) {
        const std::string trial = "kill " + std::to_string(i);
        if (!world.startProgram()) {
            round.fail(trial + ": the program did not start after the previous kill:\n" +
                       world.program->errors());
            world.program.reset();
            continue;
        }
        for (int write = 0; write < 3; ++write) {
            writeCommand(world.pipePath(), std::string("set-soundpack ") +
                                               (write % 2 ? kSparrowClicky : kCedarThock));
        }
        sleepFor(std::uniform_real_distribution<double>(0.0, 0.03)(random));
        world.program->signal(SIGKILL);
        world.program->wait(std::chrono::seconds(5));
        world.program.reset();

        const auto settings = nlohmann::json::parse(readFile(world.settingsFile()), nullptr, false);
        bool setAside = false;
        for (const auto& entry : fs::directory_iterator(world.home.configDir())) {
            setAside |= entry.path().filename().string().rfind("settings.json.corrupt", 0) == 0;
        }
        if (!settings.is_object()) {
            round.fail(trial + ": settings.json does not read back as an object");
        } else if (setAside) {
            round.fail(trial + ": settings.json was set aside as corrupt");
        } else if (!settings.contains("perDeviceVolume") ||
                   !settings.contains("currentKeyboardSoundpack")) {
            round.fail(trial + ": settings.json lost values it held before");
        } else {
            round.pass();
        }
    }
    return round;
}

int run(bool quick, bool onlySinks) {
    SoakWorld world;
    // Values the kill round checks are never lost.
    world.writeSettings(
        {{"perDeviceVolume", {{"A", 0.8}, {"B", 0.6}}}, {"currentKeyboardSoundpack", kCedarThock}});
    std::vector<Round> rounds;
    const auto report = [&](Round round) {
        std::printf("%-40s %3d/%-3d passed\n", round.name.c_str(), round.passed, round.trials);
        for (const auto& figure : round.figures) {
            std::printf("    %s\n", figure.c_str());
        }
        for (const auto& failure : round.failures) {
            std::printf("    FAILED %s\n", failure.c_str());
        }
        std::fflush(stdout);
        rounds.push_back(std::move(round));
    };

    if (!world.startProgram()) {
        std::fprintf(stderr, "soak: clatterly did not start:\n%s\n",
                     world.program->errors().c_str());
        return 1;
    }
    world.record();
    const pid_t pid = world.program->pid();
    sleepFor(2);
    const long startRss = residentKilobytes(pid);

    if (onlySinks) {
        if (const char* restarts = std::getenv("SOAK_RESTARTS_FIRST")) {
            report(serverRestarts(world, std::atoi(restarts)));
        }
        report(sinkCycles(world, quick ? 4 : 25, false));
        return rounds.back().passed == rounds.back().trials ? 0 : 1;
    }
    report(serverRestarts(world, quick ? 3 : 20));
    report(sinkCycles(world, quick ? 4 : 25, false));
    report(keyFlood(world, quick ? 5 : 60));
    report(parallelControl(world, 4, quick ? 10 : 100));
    const long endRss = residentKilobytes(pid);
    Round memory{"memory of the long-running process"};
    memory.figures.push_back("RSS " + std::to_string(startRss / 1024) + " MB at start, " +
                             std::to_string(endRss / 1024) + " MB after the rounds above");
    if (endRss - startRss > 20 * 1024) {
        memory.fail("RSS grew by more than 20 MB");
    } else {
        memory.pass();
    }
    report(memory);

    // The same sink cycles with the device chosen in the settings, in a fresh process.
    world.stopProgram();
    auto settings = nlohmann::json::parse(readFile(world.settingsFile()), nullptr, false);
    settings["selectedAudioDeviceUID"] = "A";
    world.writeSettings(settings);
    if (!world.startProgram()) {
        std::fprintf(stderr, "soak: clatterly did not start again\n");
        return 1;
    }
    world.record();
    report(sinkCycles(world, quick ? 4 : 25, true));
    world.stopProgram();

    world.recorder.reset();
    report(killsDuringWrites(world, quick ? 10 : 100));

    const bool allPassed = std::all_of(rounds.begin(), rounds.end(), [](const Round& round) {
        return round.passed == round.trials && round.trials > 0;
    });
    std::printf("%s\n", allPassed ? "soak: every round passed" : "soak: FAILED");
    return allPassed ? 0 : 1;
}

}  // namespace
}  // namespace clatterly::test

int main(int argc, char** argv) {
    bool quick = false;
    bool onlySinks = false;
    for (int i = 1; i < argc; ++i) {
        quick |= std::strcmp(argv[i], "--quick") == 0;
        onlySinks |= std::strcmp(argv[i], "--sinks") == 0;
    }
    try {
        return clatterly::test::run(quick, onlySinks);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "soak: %s\n", error.what());
        return 1;
    }
}
