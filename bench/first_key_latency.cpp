// The keys a user presses when the output has been quiet: the first key after the idle stop
// (12 s without a sound, so the output was stopped at 10 s), and the first keys right after
// start and right after a rebuild of the output. Measured from an XTest key press on a
// private X server to the first loud sample the private PulseAudio null sink plays, read
// from its monitor by a recorder that asks nothing of the sink (SinkRecorder::Mode::Passive),
// so the sink works as it would for Clatterly alone. Each figure is given side by side with
// the floor (FloorProgram.h) measured in the same run on the same kind of sink.
//
// Two kinds of sink (the argument "suspend"):
//   0  the fixture's null sink, which never suspends and cannot rewind: a stream that
//      starts waits for the end of the block the sink is rendering (50 ms when nothing asks
//      for less). Sound cards on PulseAudio rewind instead and mix a starting stream into
//      what they rendered ahead, but a monitor cannot record that (it loses what a rewind
//      renders again), so this is a worst case rather than a desktop's;
//   1  the same with module-suspend-on-idle, as desktops have it, with a 1 s timeout so the
//      sink is suspended by the time the key comes (desktops use 5 s).
// The idle case waits "silence_s" seconds before each burst: 12 s (the output stopped at
// 10 s).
//
// Counters: first_ms (first key: median and worst over the trials), first_extra_ms (how
// much later than the other keys of its burst the first one sounded), heard (of the keys
// typed), min_gap_ms (the closest two sounds of a burst: keys typed 150 ms apart that come
// out bunched show here), and for the idle case the number of trials in which the output had
// really stopped (idle_stops) and the sink had really been suspended (suspensions).
// BM_ServerWakeupsAfterIdleStop counts how often the sound server's threads wake up while
// Clatterly sits stopped (in the first 5 s after the stop and in the 10 s after those), next
// to the same server with no client at all, and Clatterly's own CPU meanwhile.
//
// Every benchmark runs on both sound servers (the argument "pipewire": 0 PulseAudio, 1
// PipeWire, where Clatterly plays through a native stream). The sink is read by SoundProbe.h: on
// PulseAudio the passive recorder, on PipeWire a passive native capture stream that leaves the
// quantum alone. On PipeWire there is no module-suspend-on-idle; WirePlumber suspends idle sinks
// itself (after 5 s), and "suspensions" counts the times the graph stopped. BM_Floor with
// "native" above 0 plays through a native pw_stream asking for that many frames
// (PipeWireFloorProgram.h) instead of libpulse.
//
//   cmake --build --preset dev --target bench_first_key_latency
//   build/dev/bench/bench_first_key_latency
#include "FloorProgram.h"
#include "PipeWireFloorProgram.h"
#include "SoundProbe.h"
#include "SoundServers.h"
#include "engine/SoundManager.h"
#include "settings/SettingsStore.h"
#include "support/PulseServer.h"
#include "support/SinkRecorder.h"
#include "support/TempHome.h"
#include "support/TypingRig.h"
#include "support/XTestClient.h"
#include "support/XvfbServer.h"

#include <benchmark/benchmark.h>
#include <linux/input-event-codes.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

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
constexpr int kTrials = 10;
constexpr int kBurstKeys = 8;
constexpr auto kKeySpacing = 150ms;
constexpr int kSuspendTimeout = 1;

double ms(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double worst(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// What came out of a burst of keys.
struct Burst {
    int heard = 0;
    // How much later the first key sounded than the others of its burst (median), when
    // every key was heard: what the pause itself costs, apart from the steady latency.
    std::optional<double> firstExtraMs;
    std::optional<double> firstMs;   // first sound after the first press
    std::optional<double> minGapMs;  // closest two sounds
    std::vector<double> keyMs;       // each key's latency, when every key was heard
};

// Types `count` keys `spacing` apart and reads what the sink played for them.
Burst typeBurst(SoundProbe& recorder, XTestClient& keys, int count, Clock::duration spacing) {
    const size_t from = recorder.frames();
    std::vector<Clock::time_point> pressed;
    for (int i = 0; i < count; ++i) {
        const auto due = Clock::now();
        pressed.push_back(due);
        keys.key(KEY_A + i % 3, true);
        std::this_thread::sleep_for(30ms);
        keys.key(KEY_A + i % 3, false);
        std::this_thread::sleep_until(due + spacing);
    }
    // Late sounds still count: a null sink may hold a block of up to two seconds.
    recorder.waitForFrames(recorder.frames() + kRate * 5 / 2, 10s);

    const auto onsets = test::findOnsets(recorder.channel(0, from), kLoud, kRate / 50);
    std::vector<Clock::time_point> sounded;
    for (size_t onset : onsets) {
        const auto time = recorder.timeOfFrame(from + onset);
        if (time >= pressed.front()) {
            sounded.push_back(time);
        }
    }
    Burst burst;
    burst.heard = static_cast<int>(sounded.size());
    if (!sounded.empty()) {
        burst.firstMs = ms(sounded.front() - pressed.front());
    }
    for (size_t i = 1; i < sounded.size(); ++i) {
        const double gap = ms(sounded[i] - sounded[i - 1]);
        burst.minGapMs = std::min(burst.minGapMs.value_or(gap), gap);
    }
    if (sounded.size() == pressed.size()) {
        for (size_t i = 0; i < pressed.size(); ++i) {
            burst.keyMs.push_back(ms(sounded[i] - pressed[i]));
        }
        if (burst.keyMs.size() > 1) {
            burst.firstExtraMs =
                burst.keyMs.front() - median({burst.keyMs.begin() + 1, burst.keyMs.end()});
        }
    }
    return burst;
}

// Sums up bursts: the first key of each over the trials, and every key heard.
struct Tally {
    std::vector<double> first;
    std::vector<double> keys;
    std::vector<double> gaps;
    std::vector<double> extra;
    int heard = 0;
    int typed = 0;

    void add(const Burst& burst, int count) {
        typed += count;
        heard += burst.heard;
        if (burst.firstMs) {
            first.push_back(*burst.firstMs);
        }
        if (burst.firstExtraMs) {
            extra.push_back(*burst.firstExtraMs);
        }
        if (burst.minGapMs) {
            gaps.push_back(*burst.minGapMs);
        }
        keys.insert(keys.end(), burst.keyMs.begin(), burst.keyMs.end());
    }

    void report(benchmark::State& state) const {
        state.counters["first_median_ms"] = median(first);
        state.counters["first_worst_ms"] = worst(first);
        state.counters["heard"] = heard;
        state.counters["typed"] = typed;
        state.counters["first_extra_median_ms"] = median(extra);
        state.counters["first_extra_worst_ms"] = worst(extra);
        state.counters["keys_median_ms"] = median(keys);
        state.counters["keys_worst_ms"] = worst(keys);
        state.counters["min_gap_ms"] =
            gaps.empty() ? 0 : *std::min_element(gaps.begin(), gaps.end());
    }
};

// The rig records nothing itself: a SoundProbe listens instead.
TypingRig::Options rigOptions(const benchmark::State& state) {
    return {.audioBufferSize = 256,
            .clickPack = true,
            .record = false,
            .suspendOnIdleSeconds = state.range(0) != 0 ? kSuspendTimeout : 0};
}

// --- The floor on the same kind of sink: single keys at irregular moments, then bursts.

struct FloorServers {
    explicit FloorServers(bool suspend) {
        if (suspend) {
            pulse.pactl({"load-module", "module-suspend-on-idle",
                         "timeout=" + std::to_string(kSuspendTimeout)});
        }
    }
    test::TempHome home;
    test::XvfbServer x;
    test::PulseServer pulse{{{TypingRig::sinkName, "Speakers"}}};
};

void BM_Floor(benchmark::State& state) {
    Selection server(state, state.range(1));
    FloorServers servers(state.range(0) != 0);
    SoundProbe recorder(server.kind(), TypingRig::sinkName);
    std::unique_ptr<FloorProgram> pulseFloor;
    std::unique_ptr<PipeWireFloorProgram> nativeFloor;
    if (state.range(2) > 0) {
        nativeFloor = std::make_unique<PipeWireFloorProgram>(
            servers.x.display(), TypingRig::sinkName, static_cast<uint32_t>(state.range(2)));
    } else {
        pulseFloor = std::make_unique<FloorProgram>(servers.x.display(), TypingRig::sinkName);
    }
    XTestClient keys(servers.x.display());
    typeBurst(recorder, keys, 1, 200ms);  // the recorder has the sink's clock from here on
    Tally tally;
    for (auto _ : state) {
        for (int trial = 0; trial < kTrials; ++trial) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + (trial * 37) % 41));
            tally.add(typeBurst(recorder, keys, kBurstKeys, kKeySpacing), kBurstKeys);
        }
    }
    tally.report(state);
}

// --- Clatterly after the idle stop.

void BM_FirstKeyAfterIdleStop(benchmark::State& state) {
    Selection server(state, state.range(2));
    TypingRig rig(rigOptions(state));
    SoundProbe recorder(server.kind(), TypingRig::sinkName);
    XTestClient keys(rig.display());
    typeBurst(recorder, keys, 1, 200ms);
    Tally tally;
    int idleStops = 0;
    int suspensions = 0;
    for (auto _ : state) {
        for (int trial = 0; trial < kTrials; ++trial) {
            const int suspendedBefore = recorder.suspensions();
            // Keys come at any point of the sink's cycle. Spread over one block: the
            // recorder's wait ends as a block is delivered, so whole seconds after it every
            // key would find a 50 ms block just begun.
            std::this_thread::sleep_for(std::chrono::seconds(state.range(1)) +
                                        std::chrono::milliseconds(trial * 23 % 50));
            idleStops += rig.soundManager().queueState().isQueueRunning ? 0 : 1;
            const Burst burst = typeBurst(recorder, keys, kBurstKeys, kKeySpacing);
            // On PipeWire the probe sees the graph's pause only once it runs again.
            suspensions += recorder.suspensions() > suspendedBefore ? 1 : 0;
            tally.add(burst, kBurstKeys);
        }
    }
    tally.report(state);
    state.counters["idle_stops"] = idleStops;
    state.counters["suspensions"] = suspensions;
}

// --- Clatterly right after start: the engine builds its output, then keys come at once.

void BM_FirstKeysAfterStart(benchmark::State& state) {
    Selection server(state, state.range(1));
    Tally tally;
    for (auto _ : state) {
        for (int trial = 0; trial < kTrials / 2; ++trial) {
            TypingRig rig(rigOptions(state));
            SoundProbe recorder(server.kind(), TypingRig::sinkName);
            XTestClient keys(rig.display());
            tally.add(typeBurst(recorder, keys, kBurstKeys, kKeySpacing), kBurstKeys);
        }
    }
    tally.report(state);
}

// --- Clatterly right after a rebuild of its output (a new device, a new latency mode).

void BM_FirstKeysAfterRebuild(benchmark::State& state) {
    Selection server(state, state.range(1));
    TypingRig rig(rigOptions(state));
    SoundProbe recorder(server.kind(), TypingRig::sinkName);
    XTestClient keys(rig.display());
    typeBurst(recorder, keys, 1, 200ms);
    Tally tally;
    for (auto _ : state) {
        for (int trial = 0; trial < kTrials; ++trial) {
            std::this_thread::sleep_for(1s);
            rig.onMain([&] {
                rig.soundManager().reinitializeAudioQueue(256, SoundManager::RetryCount::Reset);
            });
            tally.add(typeBurst(recorder, keys, kBurstKeys, kKeySpacing), kBurstKeys);
        }
    }
    tally.report(state);
}

// --- Server wake-ups and Clatterly's CPU once the output is stopped.

double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Window {
    double serverWakeupsPerSecond;
    double ownCpuPercent;
};

Window observe(pid_t server, std::chrono::seconds length) {
    const long before = servers::contextSwitchesOf(server);
    const double cpuBefore = ownCpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(length);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {static_cast<double>(servers::contextSwitchesOf(server) - before) / seconds,
            (ownCpuSeconds() - cpuBefore) / seconds * 100};
}

void BM_ServerWakeupsAfterIdleStop(benchmark::State& state) {
    Selection server(state, state.range(1));
    const bool suspend = state.range(0) != 0;
    for (auto _ : state) {
        {
            FloorServers alone(suspend);
            std::this_thread::sleep_for(std::chrono::seconds(kSuspendTimeout + 2));
            const servers::WakeupCounter wakeups{servers::ServerProcesses(alone.pulse)};
            state.counters["server_alone_wakeups_per_s"] =
                observe(alone.pulse.pid(), 10s).serverWakeupsPerSecond;
            wakeups.report(state, "alone");
        }
        TypingRig::Options options = rigOptions(state);
        options.record = false;
        TypingRig rig(options);
        rig.store().setDouble("idleTimeoutSeconds", 1);
        XTestClient keys(rig.display());
        keys.tap(KEY_A);
        std::this_thread::sleep_for(500ms);
        while (rig.soundManager().queueState().isQueueRunning) {
            std::this_thread::sleep_for(10ms);
        }
        // The first seconds after the stop, while the sink may still wait for its suspension
        // (desktops wait 5 s), and then the long quiet that follows.
        const Window first = observe(rig.pulse().pid(), 5s);
        std::this_thread::sleep_for(1s);
        const servers::WakeupCounter wakeups{servers::ServerProcesses(rig.pulse())};
        const Window later = observe(rig.pulse().pid(), 10s);
        wakeups.report(state, "stopped");
        if (server.pipewire()) {
            // Whether the stopped stream still keeps the graph running, and at what quantum.
            state.counters["quantum_stopped"] = servers::graphQuantum();
        }
        state.counters["stopped"] = rig.soundManager().queueState().isQueueRunning ? 0 : 1;
        state.counters["server_wakeups_first_5s_per_s"] = first.serverWakeupsPerSecond;
        state.counters["server_wakeups_per_s"] = later.serverWakeupsPerSecond;
        state.counters["clatterly_cpu_pct"] =
            (first.ownCpuPercent * 5 + later.ownCpuPercent * 10) / 15;
    }
}

// Argument "pipewire": 0 runs on PulseAudio, 1 on PipeWire (no "suspend" there: see above).
BENCHMARK(BM_Floor)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->ArgNames({"suspend", "pipewire", "native"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 1, 256});
BENCHMARK(BM_FirstKeyAfterIdleStop)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->ArgNames({"suspend", "silence_s", "pipewire"})
    ->Args({0, 12, 0})
    ->Args({1, 12, 0})
    ->Args({0, 12, 1});
BENCHMARK(BM_FirstKeysAfterStart)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->ArgNames({"suspend", "pipewire"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1});
BENCHMARK(BM_FirstKeysAfterRebuild)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->ArgNames({"suspend", "pipewire"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1});
BENCHMARK(BM_ServerWakeupsAfterIdleStop)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->ArgNames({"suspend", "pipewire"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1});

}  // namespace
}  // namespace clatterly::bench

BENCHMARK_MAIN();
