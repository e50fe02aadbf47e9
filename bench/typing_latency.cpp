// Key to sound: from an XTest key press on a private X server to the first sample at
// -40 dBFS or louder leaving a private sound server's null sink, through the X11 back end,
// the keyboard tracker, the engine and the PulseAudio back end, at every latency mode (64 to
// 1024 frames). Every benchmark runs on both sound servers (the argument "pipewire": 0
// PulseAudio, 1 PipeWire, where Clatterly plays through a native stream and, for comparison,
// through pipewire-pulse), each against its own floors measured in
// the same run. The sink is read by a probe that asks nothing of it (SoundProbe.h), so the
// server runs as it would for the program under test alone. Measured:
//   - the floor: a minimal program of XInput 2 raw key events and one libpulse stream with
//     a 10 ms buffer, fed from its write callback (FloorProgram.h); on PipeWire also the
//     same program on a native pw_stream asking for 480 frames (10 ms) and for Clatterly's
//     Normal 256 frames (PipeWireFloorProgram.h);
//   - bucklespring (/usr/games/buckle), when installed, in the same harness;
//   - whether any of 200 presses at 10 keys a second goes without a sound;
//   - the CPU time of this process while idle after the idle stop, and while typing 10
//     keys a second (the X and sound servers are other processes), next to the server's
//     wake-ups meanwhile (context switches of pulseaudio or the pipewire daemon, and of
//     pipewire-pulse);
//   - on PipeWire, the quantum the graph runs at ("quantum": 0 when no cycle ran).
// The engine plays a 10 ms click whose first sample is loud on key down and nothing on key
// up, as the floor does, so the figures compare pipelines rather than sounds.
//
//   cmake --build --preset release --target bench_typing_latency  (or the dev build)
//   build/<preset>/bench/bench_typing_latency
#include "FloorProgram.h"
#include "PipeWireFloorProgram.h"
#include "SoundProbe.h"
#include "SoundServers.h"
#include "engine/SoundManager.h"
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
using servers::Selection;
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
std::optional<double> measurePress(SoundProbe& recorder, XTestClient& keys, unsigned key) {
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

void runPresses(benchmark::State& state, SoundProbe& recorder, XTestClient& keys) {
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

// The rig records nothing itself: the probe listens instead, the same way as for the floors.
TypingRig::Options rigOptions(uint32_t bufferFrames) {
    return {.audioBufferSize = bufferFrames, .clickPack = true, .record = false};
}

// On PipeWire, the quantum the graph runs at now.
void reportQuantum(benchmark::State& state, const Selection& server) {
    if (server.pipewire()) {
        state.counters["quantum"] = servers::graphQuantum();
    }
}

void BM_Clatterly(benchmark::State& state) {
    Selection server(state, state.range(0));
    TypingRig rig(rigOptions(static_cast<uint32_t>(state.range(1))));
    SoundProbe probe(server.kind(), TypingRig::sinkName);
    XTestClient keys(rig.display());
    measurePress(probe, keys, KEY_A);  // wakes the output after start-up
    reportQuantum(state, server);
    runPresses(state, probe, keys);
}

// PipeWire only: Clatterly made to play through pipewire-pulse, as a libpulse program does.
void BM_ClatterlyThroughPipeWirePulse(benchmark::State& state) {
    test::ScopedVariable backend("CLATTERLY_AUDIO_BACKEND", "pulse");
    BM_Clatterly(state);
}

// A private X server, sound server and probe for the programs that are not Clatterly.
struct Servers {
    explicit Servers(benchmark::State& state) : server(state, state.range(0)) {}
    Selection server;
    test::TempHome home;
    test::XvfbServer x;
    test::PulseServer pulse{{{TypingRig::sinkName, "Speakers"}}};
    SoundProbe probe{server.kind(), TypingRig::sinkName};
};

void BM_Floor(benchmark::State& state) {
    Servers servers(state);
    FloorProgram floor(servers.x.display(), TypingRig::sinkName);
    XTestClient keys(servers.x.display());
    measurePress(servers.probe, keys, KEY_A);
    reportQuantum(state, servers.server);
    runPresses(state, servers.probe, keys);
}

// PipeWire only: the floor program on a native pw_stream asking for `latency` frames.
void BM_NativeFloor(benchmark::State& state) {
    Servers servers(state);
    if (!servers.server.pipewire()) {
        state.SkipWithError("a native PipeWire stream needs PipeWire");
        return;
    }
    PipeWireFloorProgram floor(servers.x.display(), TypingRig::sinkName,
                               static_cast<uint32_t>(state.range(1)));
    XTestClient keys(servers.x.display());
    measurePress(servers.probe, keys, KEY_A);
    reportQuantum(state, servers.server);
    runPresses(state, servers.probe, keys);
}

// --- bucklespring, the peer program, in the same harness.

constexpr const char* kBuckle = "/usr/games/buckle";

void BM_Bucklespring(benchmark::State& state) {
    if (!std::filesystem::exists(kBuckle)) {
        state.SkipWithError("bucklespring is not installed");
        return;
    }
    Servers servers(state);
    test::Subprocess buckle({kBuckle}, {{"DISPLAY", servers.x.display()}});
    XTestClient keys(servers.x.display());
    // It is ready once a press sounds.
    bool ready = false;
    for (int i = 0; i < 50 && !ready; ++i) {
        ready = measurePress(servers.probe, keys, KEY_A).has_value();
    }
    if (!ready) {
        state.SkipWithError(("bucklespring made no sound: " + buckle.errors()).c_str());
        return;
    }
    reportQuantum(state, servers.server);
    runPresses(state, servers.probe, keys);
}

// --- No key without its sound: 200 presses at 10 keys a second.

void BM_Clatterly200Presses(benchmark::State& state) {
    Selection server(state, state.range(0));
    TypingRig rig(rigOptions(256));
    SoundProbe probe(server.kind(), TypingRig::sinkName);
    XTestClient keys(rig.display());
    measurePress(probe, keys, KEY_A);
    for (auto _ : state) {
        const size_t from = probe.frames();
        for (int i = 0; i < 200; ++i) {
            keys.key(KEY_A + (i % 3), true);
            std::this_thread::sleep_for(50ms);
            keys.key(KEY_A + (i % 3), false);
            std::this_thread::sleep_for(50ms);
        }
        probe.waitForFrames(probe.frames() + kRate / 2, 5s);
        const auto onsets = test::findOnsets(probe.channel(0, from), kLoud, kRate / 50);
        state.counters["sounds"] = static_cast<double>(onsets.size());
        state.counters["missed"] = 200.0 - static_cast<double>(onsets.size());
    }
}

// --- Keys lost with the built-in pack: six keys typed 150 ms apart, each sounding on press
// and on release (12 sounds), right after start and again after 12 s without a key (the
// output stopped at 10 s). Each expected sound is matched with an onset starting within
// 120 ms after its key event; the label lists the sounds that never came ("P1" the first
// press, "R1" its release), per burst, summed over the rounds.

struct SixKeys {
    int heard = 0;
    std::vector<int> lostCounts = std::vector<int>(12, 0);
    std::vector<double> latencyMs = std::vector<double>(12, 0);  // summed over the heard
};

// Which sound belongs to which key event: the pairing in order that hears the most events,
// and of those the one with the least total delay. Taking for each event the first sound
// after it goes wrong after one late sound: a press heard 80 ms late with its release mixed
// into its tail would take the next press's sound for that release, and so on down the
// line, making every sound look 80 ms late and the last one lost.
std::vector<std::optional<double>> matchOnsetsToEvents(const std::vector<Clock::time_point>& events,
                                                       const std::vector<Clock::time_point>& onsets,
                                                       std::chrono::milliseconds window) {
    const size_t eventCount = events.size();
    const size_t onsetCount = onsets.size();
    struct Best {
        int heard = 0;
        double delayMs = 0;
        bool betterThan(const Best& other) const {
            return heard != other.heard ? heard > other.heard : delayMs < other.delayMs;
        }
    };
    // best[e][o]: the best pairing of the first e events with the first o sounds.
    std::vector<std::vector<Best>> best(eventCount + 1, std::vector<Best>(onsetCount + 1));
    const auto delayMs = [&](size_t e, size_t o) -> std::optional<double> {
        if (onsets[o] < events[e] || onsets[o] - events[e] >= window) {
            return std::nullopt;
        }
        return std::chrono::duration<double, std::milli>(onsets[o] - events[e]).count();
    };
    for (size_t e = 1; e <= eventCount; ++e) {
        for (size_t o = 1; o <= onsetCount; ++o) {
            Best candidate = best[e - 1][o];
            if (best[e][o - 1].betterThan(candidate)) {
                candidate = best[e][o - 1];
            }
            if (const auto delay = delayMs(e - 1, o - 1)) {
                const Best paired{best[e - 1][o - 1].heard + 1,
                                  best[e - 1][o - 1].delayMs + *delay};
                if (paired.betterThan(candidate)) {
                    candidate = paired;
                }
            }
            best[e][o] = candidate;
        }
    }
    std::vector<std::optional<double>> latencies(eventCount);
    for (size_t e = eventCount, o = onsetCount; e > 0 && o > 0;) {
        const auto delay = delayMs(e - 1, o - 1);
        if (delay && best[e][o].heard == best[e - 1][o - 1].heard + 1 &&
            best[e][o].delayMs == best[e - 1][o - 1].delayMs + *delay) {
            latencies[e - 1] = delay;
            --e;
            --o;
        } else if (best[e][o].heard == best[e - 1][o].heard &&
                   best[e][o].delayMs == best[e - 1][o].delayMs) {
            --e;
        } else {
            --o;
        }
    }
    return latencies;
}

void typeSixKeys(SoundProbe& probe, XTestClient& keys, SixKeys& tally) {
    constexpr auto kHold = 75ms;
    const size_t from = probe.frames();
    std::vector<Clock::time_point> events;
    for (int i = 0; i < 6; ++i) {
        const auto due = Clock::now();
        keys.key(KEY_A + i % 3, true);
        events.push_back(Clock::now());
        std::this_thread::sleep_until(due + kHold);
        keys.key(KEY_A + i % 3, false);
        events.push_back(Clock::now());
        std::this_thread::sleep_until(due + 150ms);
    }
    probe.waitForFrames(probe.frames() + kRate, 5s);
    std::vector<Clock::time_point> onsets;
    for (size_t onset : test::findOnsets(probe.channel(0, from), kLoud, kRate / 100)) {
        onsets.push_back(probe.timeOfFrame(from + onset));
    }
    const auto latencies = matchOnsetsToEvents(events, onsets, 120ms);
    for (size_t e = 0; e < events.size(); ++e) {
        if (latencies[e]) {
            ++tally.heard;
            tally.latencyMs[e] += *latencies[e];
        } else {
            ++tally.lostCounts[e];
        }
    }
}

std::string eventName(size_t event) {
    return (event % 2 == 0 ? "P" : "R") + std::to_string(event / 2 + 1);
}

std::string lostList(const SixKeys& tally) {
    std::string text;
    for (size_t e = 0; e < tally.lostCounts.size(); ++e) {
        if (tally.lostCounts[e] > 0) {
            text += " " + eventName(e) + "x" + std::to_string(tally.lostCounts[e]);
        }
    }
    return text.empty() ? " none" : text;
}

// Mean latency of each sound that was heard, in milliseconds.
std::string latencyList(const SixKeys& tally, int rounds) {
    std::string text;
    for (size_t e = 0; e < tally.latencyMs.size(); ++e) {
        const int heard = rounds - tally.lostCounts[e];
        if (heard > 0) {
            text += " " + eventName(e) + "=" +
                    std::to_string(static_cast<int>(tally.latencyMs[e] / heard + 0.5));
        }
    }
    return text;
}

// "music" above 0: on PipeWire, another player holds the graph at that many frames a cycle
// meanwhile (a native stream playing silence, as a music player at a long latency would).
void BM_SixKeysBuiltInPack(benchmark::State& state) {
    Selection server(state, state.range(0));
    const auto music = static_cast<uint32_t>(state.range(1));
    if (music > 0 && !server.pipewire()) {
        state.SkipWithError("the other player is a native PipeWire stream");
        return;
    }
    SixKeys atStart;
    SixKeys afterPause;
    int rounds = 0;
    for (auto _ : state) {
        for (; rounds < 3; ++rounds) {
            TypingRig rig({.audioBufferSize = 256, .record = false});
            SoundProbe probe(server.kind(), TypingRig::sinkName);
            // No display: it hears no keys and plays only silence.
            std::unique_ptr<PipeWireFloorProgram> other;
            if (music > 0) {
                other = std::make_unique<PipeWireFloorProgram>("", TypingRig::sinkName, music);
            }
            XTestClient keys(rig.display());
            typeSixKeys(probe, keys, atStart);
            std::this_thread::sleep_for(12s);
            typeSixKeys(probe, keys, afterPause);
        }
    }
    state.counters["heard_at_start"] = atStart.heard;
    state.counters["heard_after_pause"] = afterPause.heard;
    state.counters["typed_each"] = 12 * rounds;
    state.SetLabel(std::string(test::soundServerName(server.kind())) + "; lost at start:" +
                   lostList(atStart) + "; after pause:" + lostList(afterPause) +
                   "; ms after pause:" + latencyList(afterPause, rounds));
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
// thread name that used any (threads that ended meanwhile count in the total only), and the
// sound server's wake-ups meanwhile.
void reportCpuDuring(benchmark::State& state, test::PulseServer& server,
                     const std::function<void()>& activity) {
    const servers::WakeupCounter wakeups{servers::ServerProcesses(server)};
    const double cpuBefore = cpuSeconds();
    const auto threadsBefore = cpuSecondsByThread();
    const auto wallBefore = Clock::now();
    activity();
    const std::chrono::duration<double> wall = Clock::now() - wallBefore;
    const auto threadsAfter = cpuSecondsByThread();
    wakeups.report(state, "during");
    state.counters["cpu_percent"] = (cpuSeconds() - cpuBefore) / wall.count() * 100.0;
    for (const auto& [name, seconds] : threadsAfter) {
        const auto before = threadsBefore.find(name);
        const double used = seconds - (before == threadsBefore.end() ? 0.0 : before->second);
        if (used > 0) {
            state.counters["cpu%_" + name] = used / wall.count() * 100.0;
        }
    }
}

// The server's wake-ups count from 2 s after the idle stop: by then a stopped stream no
// longer holds the sink, and the server idles as it would with the program stopped.
void BM_CpuIdleAfterIdleStop(benchmark::State& state) {
    Selection server(state, state.range(0));
    TypingRig rig(rigOptions(256));
    rig.store().setDouble("idleTimeoutSeconds", 1);
    XTestClient keys(rig.display());
    keys.tap(KEY_A);
    std::this_thread::sleep_for(3s);  // past the idle stop
    for (auto _ : state) {
        reportCpuDuring(state, rig.pulse(), [] { std::this_thread::sleep_for(10s); });
        state.counters["stopped"] = rig.soundManager().queueState().isQueueRunning ? 0 : 1;
    }
    reportQuantum(state, server);
    if (server.pipewire()) {
        // Does the stopped stream still pull the quantum down for others? Another player
        // asking for 1024 frames, first with Clatterly stopped, then with it playing.
        PipeWireFloorProgram other("", TypingRig::sinkName, 1024);
        std::this_thread::sleep_for(500ms);
        state.counters["quantum_other_player_stopped"] = servers::graphQuantum();
        rig.store().setDouble("idleTimeoutSeconds", 10);
        keys.tap(KEY_A);
        std::this_thread::sleep_for(200ms);
        state.counters["quantum_other_player_running"] = servers::graphQuantum();
    }
}

// The server with no client at all, for scale.
void BM_ServerAlone(benchmark::State& state) {
    Selection server(state, state.range(0));
    test::TempHome home;
    test::PulseServer pulse{{{TypingRig::sinkName, "Speakers"}}};
    std::this_thread::sleep_for(3s);
    for (auto _ : state) {
        reportCpuDuring(state, pulse, [] { std::this_thread::sleep_for(10s); });
    }
    reportQuantum(state, server);
}

void BM_CpuTyping10KeysPerSecond(benchmark::State& state) {
    Selection server(state, state.range(0));
    TypingRig rig(rigOptions(static_cast<uint32_t>(state.range(1))));
    XTestClient keys(rig.display());
    keys.tap(KEY_A);
    std::this_thread::sleep_for(500ms);
    for (auto _ : state) {
        reportCpuDuring(state, rig.pulse(), [&] {
            for (int i = 0; i < 200; ++i) {
                keys.key(KEY_A + (i % 3), true);
                std::this_thread::sleep_for(50ms);
                keys.key(KEY_A + (i % 3), false);
                std::this_thread::sleep_for(50ms);
            }
        });
    }
}

// The floors' own CPU while typing, for scale: what a bare 10 ms libpulse stream (or, with
// "native_latency" above 0, a native pw_stream asking for that many frames) and an XInput 2
// reader cost, and the server's wake-ups for them.
void BM_CpuFloorTyping10KeysPerSecond(benchmark::State& state) {
    Selection server(state, state.range(0));
    const auto nativeLatency = static_cast<uint32_t>(state.range(1));
    if (nativeLatency > 0 && !server.pipewire()) {
        state.SkipWithError("a native PipeWire stream needs PipeWire");
        return;
    }
    test::TempHome home;
    test::XvfbServer x;
    test::PulseServer pulse{{{TypingRig::sinkName, "Speakers"}}};
    std::unique_ptr<FloorProgram> pulseFloor;
    std::unique_ptr<PipeWireFloorProgram> nativeFloor;
    if (nativeLatency > 0) {
        nativeFloor =
            std::make_unique<PipeWireFloorProgram>(x.display(), TypingRig::sinkName, nativeLatency);
    } else {
        pulseFloor = std::make_unique<FloorProgram>(x.display(), TypingRig::sinkName);
    }
    XTestClient keys(x.display());
    for (auto _ : state) {
        reportCpuDuring(state, pulse, [&] {
            for (int i = 0; i < 200; ++i) {
                keys.key(KEY_A + (i % 3), true);
                std::this_thread::sleep_for(50ms);
                keys.key(KEY_A + (i % 3), false);
                std::this_thread::sleep_for(50ms);
            }
        });
    }
}

// Argument "pipewire": 0 runs on PulseAudio, 1 on PipeWire.
BENCHMARK(BM_Floor)
    ->UseManualTime()
    ->Iterations(kPresses)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("pipewire")
    ->Arg(0)
    ->Arg(1);
BENCHMARK(BM_NativeFloor)
    ->UseManualTime()
    ->Iterations(kPresses)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"pipewire", "latency"})
    ->Args({1, 480})
    ->Args({1, 256});
BENCHMARK(BM_Clatterly)
    ->UseManualTime()
    ->Iterations(kPresses)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"pipewire", "audioBufferSize"})
    ->ArgsProduct({{0, 1}, {64, 128, 256, 512, 1024}});
BENCHMARK(BM_ClatterlyThroughPipeWirePulse)
    ->UseManualTime()
    ->Iterations(kPresses)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"pipewire", "audioBufferSize"})
    ->Args({1, 256});
BENCHMARK(BM_Bucklespring)
    ->UseManualTime()
    ->Iterations(kPresses)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("pipewire")
    ->Arg(0)
    ->Arg(1);
BENCHMARK(BM_Clatterly200Presses)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->ArgName("pipewire")
    ->Arg(0)
    ->Arg(1);
BENCHMARK(BM_SixKeysBuiltInPack)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->ArgNames({"pipewire", "music"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 2048});
BENCHMARK(BM_ServerAlone)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->ArgName("pipewire")
    ->Arg(0)
    ->Arg(1);
BENCHMARK(BM_CpuIdleAfterIdleStop)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->ArgName("pipewire")
    ->Arg(0)
    ->Arg(1);
BENCHMARK(BM_CpuTyping10KeysPerSecond)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->ArgNames({"pipewire", "audioBufferSize"})
    ->ArgsProduct({{0, 1}, {256, 64}});
BENCHMARK(BM_CpuFloorTyping10KeysPerSecond)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->ArgNames({"pipewire", "native_latency"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 480})
    ->Args({1, 256});

}  // namespace
}  // namespace clatterly::bench

BENCHMARK_MAIN();
