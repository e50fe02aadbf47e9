// Silence after the sound server restarts, as the user hears it: the engine runs on a
// private PulseAudio server with real timers (debounce, retries, reconnection), a key is
// played every 25 ms, the server is restarted, and the sink's monitor tells when the keys
// are heard again and whether they stop once more afterwards.
//
// Figures per restart, in milliseconds:
//   first_sound_ms  from the moment the restarted server answers to the first key heard
//   second_gap_ms   the longest gap between keys heard later in the window (a rebuild that
//                   tears down a working stream shows here)
//   monitor_ms      from the moment the server answers to the moment the recorder hears
//                   the sink: the floor, nothing can be measured earlier
//   builds          output queues started from the restart to the end of the window: 1 is
//                   one recovery, more means a working queue was torn down and built again
//
// Run: build/dev/bench/bench_server_restart. Each benchmark is one mode (system default
// sink, chosen sink) and reports the median and the worst of its restarts.
#include "app/LinuxAudioSystem.h"
#include "base/Log.h"
#include "base/NotificationCenter.h"
#include "base/ThreadedDispatcher.h"
#include "engine/LatencyTracker.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "platform/LoginItem.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"

#include "support/PulseServer.h"
#include "support/SinkRecorder.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace clatterly::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PulseServer;
using test::SinkRecorder;

constexpr auto kKeyInterval = 25ms;
constexpr auto kWindow = 6s;
constexpr int kRestarts = 5;
constexpr float kLoud = 0.05f;

class NoLoginItem final : public LoginItem {
  public:
    Status setEnabled(bool) override { return {}; }
};

// The engine on real threads: its main queue runs on a thread of its own.
class Engine {
  public:
    explicit Engine(bool chosen) {
        store.setDouble("idleTimeoutSeconds", 0);
        store.setInteger("audioBufferSize", 512);
        if (chosen) {
            store.setString("selectedAudioDeviceUID", "A");
        }
        mainThread = std::thread([this] { mainLoop.run(); });
        dispatcher.syncMain([this] {
            audio = std::make_unique<LinuxAudioSystem>();
            devices = std::make_unique<AudioDeviceManager>(*audio, dispatcher, center);
            manager = std::make_unique<SoundManager>(dispatcher, center, settings, *audio, *devices,
                                                     latency);
            auto library = std::make_shared<SoundLibrary>();
            std::vector<float> click(2 * 480, 0.4f);
            library->emplace("click.wav",
                             PCMSound{std::make_shared<const std::vector<float>>(click), 480});
            manager->libraries().replaceKeyboard(std::move(library));
        });
        typist = std::thread([this] {
            while (!stopping) {
                manager->playSound("click.wav", std::nullopt, 0);
                std::this_thread::sleep_for(kKeyInterval);
            }
        });
    }
    ~Engine() {
        stopping = true;
        typist.join();
        dispatcher.syncMain([this] {
            manager.reset();
            devices.reset();
            audio.reset();
        });
        mainLoop.quit();
        mainThread.join();
    }

    test::TempHome home;
    SettingsStore store{home.configDir() / "settings.json"};
    RunLoop mainLoop;
    ThreadedDispatcher dispatcher{mainLoop};
    NotificationCenter center{dispatcher};
    AppStateManager appState;
    NoLoginItem loginItem;
    SettingsManager settings{store, center, appState, loginItem};
    LatencyTracker latency{dispatcher};
    std::unique_ptr<LinuxAudioSystem> audio;
    std::unique_ptr<AudioDeviceManager> devices;
    std::unique_ptr<SoundManager> manager;
    std::thread mainThread;
    std::thread typist;
    std::atomic<bool> stopping{false};
};

struct Restart {
    double firstSoundMs = NAN;
    double secondGapMs = 0;
    double monitorMs = NAN;
    size_t builds = 0;
};

Restart measureRestart(PulseServer& server, LogCapture& logs) {
    const size_t buildsBefore = logs.count("Audio system initialized successfully");
    server.stop();
    server.start();
    const Clock::time_point answering = Clock::now();
    SinkRecorder recorder("A", 48000, 128);
    Restart result;
    result.monitorMs =
        std::chrono::duration<double, std::milli>(recorder.timeOfFrame(0) - answering).count();
    recorder.waitForFrames(static_cast<size_t>(48 * std::chrono::milliseconds(kWindow).count()),
                           kWindow + 5s);
    const std::vector<float> left = recorder.channel(0);
    std::optional<size_t> first;
    size_t last = 0;
    size_t longestGap = 0;
    for (size_t frame = 0; frame < left.size(); ++frame) {
        if (std::fabs(left[frame]) < kLoud) {
            continue;
        }
        if (!first) {
            first = frame;
        } else {
            longestGap = std::max(longestGap, frame - last);
        }
        last = frame;
    }
    if (first) {
        result.firstSoundMs =
            std::chrono::duration<double, std::milli>(recorder.timeOfFrame(*first) - answering)
                .count();
        result.secondGapMs = static_cast<double>(longestGap) / 48.0;
    }
    result.builds = logs.count("Audio system initialized successfully") - buildsBefore;
    return result;
}

void reportRestarts(benchmark::State& state, bool chosen) {
    LogCapture logs;
    PulseServer server;
    Engine engine(chosen);
    std::this_thread::sleep_for(1s);
    std::vector<double> first;
    std::vector<double> gaps;
    std::vector<double> monitor;
    size_t builds = 0;
    int silentForGood = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRestarts; ++i) {
            const Restart restart = measureRestart(server, logs);
            builds = std::max(builds, restart.builds);
            if (std::isnan(restart.firstSoundMs)) {
                ++silentForGood;
                continue;
            }
            first.push_back(restart.firstSoundMs);
            gaps.push_back(restart.secondGapMs);
            monitor.push_back(restart.monitorMs);
        }
        double total = 0;
        for (double ms : first) {
            total += ms;
        }
        state.SetIterationTime(first.empty() ? 0 : total / 1000 / first.size());
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? NAN : values[values.size() / 2];
    };
    auto worst = [](const std::vector<double>& values) {
        return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
    };
    state.counters["first_sound_median_ms"] = median(first);
    state.counters["first_sound_max_ms"] = worst(first);
    state.counters["second_gap_median_ms"] = median(gaps);
    state.counters["second_gap_max_ms"] = worst(gaps);
    state.counters["monitor_median_ms"] = median(monitor);
    state.counters["silent_in_window"] = silentForGood;
    state.counters["builds_max"] = static_cast<double>(builds);
}

void BM_RestartSystemDefault(benchmark::State& state) {
    reportRestarts(state, false);
}
void BM_RestartChosenSink(benchmark::State& state) {
    reportRestarts(state, true);
}

BENCHMARK(BM_RestartSystemDefault)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestartChosenSink)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace clatterly::bench

BENCHMARK_MAIN();
