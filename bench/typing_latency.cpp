// Key to sound: from an XTest key press on a private X server to the first sample at
// -40 dBFS or louder leaving a private PulseAudio sink (read from its monitor by a recorder
// that asks nothing of the sink, see SinkRecorder::Mode::Passive), through the X11 back end, the
// keyboard tracker, the engine and the PulseAudio back end, at the Normal (256 frames) and Ultra
// Low (64 frames) latency modes. Measured in the same run:
//   - the floor: a minimal program of XInput 2 raw key events and one libpulse stream with
//     a 10 ms buffer, fed from its write callback (FloorProgram.h);
//   - bucklespring (/usr/games/buckle), when installed, in the same harness;
//   - whether any of 200 presses at 10 keys a second goes without a sound;
//   - the CPU time of this process while idle after the idle stop, and while typing 10
//     keys a second (the X and sound servers are other processes).
// The engine plays a 10 ms click whose first sample is loud on key down and nothing on key
// up, as the floor does, so the figures compare pipelines rather than sounds.
//
//   cmake --build --preset release --target bench_typing_latency  (or the dev build)
//   build/<preset>/bench/bench_typing_latency
#include "FloorProgram.h"
#include "settings/SettingsStore.h"
#include "support/PulseServer.h"
#include "support/SinkRecorder.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/TypingRig.h"
#include "support/XTestClient.h"
#include "support/XvfbServer.h"

#include <benchmark/benchmark.h>
#include <linux/input-event-codes.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace clatterly::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::SinkRecorder;
using test::TypingRig;
using test::XTestClient;

constexpr uint32_t kRate = TypingRig::sampleRate;
constexpr float kLoud = 0.01f;  // -40 dBFS
constexpr int kPresses = 40;

// Sound onsets come at irregular moments, so they land at every point of the buffer cycle.
void pauseBetweenPresses(int index) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + (index * 37) % 41));
}

// Presses a key and returns how long its sound took to leave the sink, in seconds.
std::optional<double> measurePress(SinkRecorder& recorder, XTestClient& keys, unsigned key) {
    const size_t from = recorder.frames();
    const Clock::time_point pressed = Clock::now();
    keys.key(key, true);
    const auto loud = recorder.waitForLoud(kLoud, from, 2s);
    keys.key(key, false);
    if (!loud) {
        return std::nullopt;
    }
    const std::chrono::duration<double> latency = recorder.timeOfFrame(*loud) - pressed;
    // Let the sound (and a release sound, if any) end before the next press.
    recorder.waitForFrames(recorder.frames() + kRate * 4 / 10, 5s);
    return latency.count();
}

void report(benchmark::State& state, std::vector<double> latencies, int misses) {
    state.counters["missed"] = misses;
    if (latencies.empty()) {
        state.SkipWithError("no sound arrived");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double quantile) {
        return latencies[static_cast<size_t>(quantile * (latencies.size() - 1) + 0.5)] * 1000;
    };
    state.counters["median_ms"] = at(0.5);
    state.counters["p90_ms"] = at(0.9);
    state.counters["max_ms"] = latencies.back() * 1000;
}

void runPresses(benchmark::State& state, SinkRecorder& recorder, XTestClient& keys) {
    std::vector<double> latencies;
    int misses = 0;
    int index = 0;
    for (auto _ : state) {
        pauseBetweenPresses(index++);
        const auto latency = measurePress(recorder, keys, KEY_A);
        state.SetIterationTime(latency.value_or(0));
        if (latency) {
            latencies.push_back(*latency);
        } else {
            ++misses;
        }
    }
    report(state, latencies, misses);
}

// --- Clatterly.

void BM_Clatterly(benchmark::State& state) {
    TypingRig rig({.audioBufferSize = static_cast<uint32_t>(state.range(0)),
                   .clickPack = true,
                   .recorderMode = SinkRecorder::Mode::Passive});
    XTestClient keys(rig.display());
    measurePress(rig.recorder(), keys, KEY_A);  // wakes the output after start-up
    runPresses(state, rig.recorder(), keys);
}

// A private X server, sound server and recorder for the programs that are not Clatterly.
struct Servers {
    test::TempHome home;
    test::XvfbServer x;
    test::PulseServer pulse{{{TypingRig::sinkName, "Speakers"}}};
    SinkRecorder recorder{TypingRig::sinkName, kRate, 128, SinkRecorder::Mode::Passive};
};

void BM_Floor(benchmark::State& state) {
    Servers servers;
    FloorProgram floor(servers.x.display(), TypingRig::sinkName);
    XTestClient keys(servers.x.display());
    measurePress(servers.recorder, keys, KEY_A);
    runPresses(state, servers.recorder, keys);
}

// --- bucklespring, the peer program, in the same harness.

constexpr const char* kBuckle = "/usr/games/buckle";

void BM_Bucklespring(benchmark::State& state) {
    if (!std::filesystem::exists(kBuckle)) {
        state.SkipWithError("bucklespring is not installed");
        return;
    }
    Servers servers;
    test::Subprocess buckle({kBuckle}, {{"DISPLAY", servers.x.display()}});
    XTestClient keys(servers.x.display());
    // It is ready once a press sounds.
    bool ready = false;
    for (int i = 0; i < 50 && !ready; ++i) {
        ready = measurePress(servers.recorder, keys, KEY_A).has_value();
    }
    if (!ready) {
        state.SkipWithError(("bucklespring made no sound: " + buckle.errors()).c_str());
        return;
    }
    runPresses(state, servers.recorder, keys);
}

// --- No key without its sound: 200 presses at 10 keys a second.

void BM_Clatterly200Presses(benchmark::State& state) {
    TypingRig rig(
        {.audioBufferSize = 256, .clickPack = true, .recorderMode = SinkRecorder::Mode::Passive});
    XTestClient keys(rig.display());
    measurePress(rig.recorder(), keys, KEY_A);
    for (auto _ : state) {
        const size_t from = rig.recorder().frames();
        for (int i = 0; i < 200; ++i) {
            keys.key(KEY_A + (i % 3), true);
            std::this_thread::sleep_for(50ms);
            keys.key(KEY_A + (i % 3), false);
            std::this_thread::sleep_for(50ms);
        }
        rig.recorder().waitForFrames(rig.recorder().frames() + kRate / 2, 5s);
        const auto onsets = test::findOnsets(rig.recorder().channel(0, from), kLoud, kRate / 50);
        state.counters["sounds"] = static_cast<double>(onsets.size());
        state.counters["missed"] = 200.0 - static_cast<double>(onsets.size());
    }
}

// --- CPU of this process.

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds used so far by each thread of this process, summed by thread name.
std::map<std::string, double> cpuSecondsByThread() {
    std::map<std::string, double> seconds;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream file(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t open = text.find('(');
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double utime = 0;
        double stime = 0;
        // Fields 3 to 15 of the stat line; utime and stime are 14 and 15.
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14) {
                utime = std::stod(field);
            } else if (index == 15) {
                stime = std::stod(field);
            }
        }
        seconds[text.substr(open + 1, close - open - 1)] += (utime + stime) / tick;
    }
    return seconds;
}

// Percent of one core used by this process while `activity` runs, in total and for each
// thread name that used any (threads that ended meanwhile count in the total only).
void reportCpuDuring(benchmark::State& state, const std::function<void()>& activity) {
    const double cpuBefore = cpuSeconds();
    const auto threadsBefore = cpuSecondsByThread();
    const auto wallBefore = Clock::now();
    activity();
    const std::chrono::duration<double> wall = Clock::now() - wallBefore;
    const auto threadsAfter = cpuSecondsByThread();
    state.counters["cpu_percent"] = (cpuSeconds() - cpuBefore) / wall.count() * 100.0;
    for (const auto& [name, seconds] : threadsAfter) {
        const auto before = threadsBefore.find(name);
        const double used = seconds - (before == threadsBefore.end() ? 0.0 : before->second);
        if (used > 0) {
            state.counters["cpu%_" + name] = used / wall.count() * 100.0;
        }
    }
}

void BM_CpuIdleAfterIdleStop(benchmark::State& state) {
    TypingRig rig({.audioBufferSize = 256, .clickPack = true, .record = false});
    rig.store().setDouble("idleTimeoutSeconds", 1);
    XTestClient keys(rig.display());
    keys.tap(KEY_A);
    std::this_thread::sleep_for(2s);  // past the idle stop
    for (auto _ : state) {
        reportCpuDuring(state, [] { std::this_thread::sleep_for(10s); });
    }
}

void BM_CpuTyping10KeysPerSecond(benchmark::State& state) {
    TypingRig rig({.audioBufferSize = static_cast<uint32_t>(state.range(0)),
                   .clickPack = true,
                   .record = false});
    XTestClient keys(rig.display());
    keys.tap(KEY_A);
    std::this_thread::sleep_for(500ms);
    for (auto _ : state) {
        reportCpuDuring(state, [&] {
            for (int i = 0; i < 200; ++i) {
                keys.key(KEY_A + (i % 3), true);
                std::this_thread::sleep_for(50ms);
                keys.key(KEY_A + (i % 3), false);
                std::this_thread::sleep_for(50ms);
            }
        });
    }
}

// The floor's own CPU while typing, for scale: what a bare 10 ms libpulse stream and an
// XInput 2 reader cost.
void BM_CpuFloorTyping10KeysPerSecond(benchmark::State& state) {
    test::TempHome home;
    test::XvfbServer x;
    test::PulseServer pulse{{{TypingRig::sinkName, "Speakers"}}};
    FloorProgram floor(x.display(), TypingRig::sinkName);
    XTestClient keys(x.display());
    for (auto _ : state) {
        reportCpuDuring(state, [&] {
            for (int i = 0; i < 200; ++i) {
                keys.key(KEY_A + (i % 3), true);
                std::this_thread::sleep_for(50ms);
                keys.key(KEY_A + (i % 3), false);
                std::this_thread::sleep_for(50ms);
            }
        });
    }
}

BENCHMARK(BM_Floor)->UseManualTime()->Iterations(kPresses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clatterly)
    ->UseManualTime()
    ->Iterations(kPresses)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("audioBufferSize")
    ->Arg(256)
    ->Arg(64);
BENCHMARK(BM_Bucklespring)->UseManualTime()->Iterations(kPresses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clatterly200Presses)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CpuIdleAfterIdleStop)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CpuTyping10KeysPerSecond)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->ArgName("audioBufferSize")
    ->Arg(256)
    ->Arg(64);
BENCHMARK(BM_CpuFloorTyping10KeysPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace clatterly::bench

BENCHMARK_MAIN();
