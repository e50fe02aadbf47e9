// End-to-end output latency on a private PulseAudio server: from the moment a sound is asked
// for to the moment its first loud sample is rendered by the sink, read from the sink's
// monitor by a recorder that asks nothing of the sink (see SinkRecorder::Mode::Passive), so
// the sink works at the latency the player under test asks for. Every figure is compared with a
// bare libpulse player with a 10 ms buffer, measured in the same run on the same server.
//
// Run: build/release/bench/bench_audio_latency (or the dev build). Each benchmark reports
// the median and the 90th percentile in milliseconds as counters; the manual time is the
// mean.
#include "app/LinuxAudioSystem.h"
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "engine/LatencyTracker.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "platform/LoginItem.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "platform/linux/pulse/PulseHandles.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"

#include "support/PulseServer.h"
#include "support/SinkRecorder.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace clatterly::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PulseServer;
using test::SinkRecorder;

constexpr uint32_t kRate = 48000;
constexpr size_t kClickFrames = 480;
constexpr float kLoud = 0.05f;
constexpr int kSounds = 40;

// A 10 ms click whose very first frame is loud, so its onset is found to the frame.
std::vector<float> makeClick() {
    std::vector<float> click;
    uint32_t state = 12345;
    for (size_t i = 0; i < kClickFrames; ++i) {
        state = state * 1664525u + 1013904223u;
        float noise = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2 - 1;
        float value = i == 0 ? 0.5f : 0.4f * noise;
        click.push_back(value);
        click.push_back(value);
    }
    return click;
}

// Plays a click into a buffer when asked, silence otherwise. Written from the audio
// thread only; trigger() from the measuring thread.
class ClickSource {
  public:
    ClickSource() : click_(makeClick()) {}
    void trigger() { triggered_.store(true, std::memory_order_release); }
    void fill(float* samples, size_t count) {
        if (triggered_.exchange(false, std::memory_order_acq_rel)) {
            position_ = 0;
        }
        for (size_t i = 0; i < count; ++i) {
            samples[i] = position_ < click_.size() ? click_[position_++] : 0.0f;
        }
    }

  private:
    std::vector<float> click_;
    size_t position_ = SIZE_MAX;
    std::atomic<bool> triggered_{false};
};

// The floor: one libpulse playback stream asking for 10 ms of total latency, fed from its
// write callback.
class FloorPlayer {
  public:
    explicit FloorPlayer(const std::string& sink) : connection_("Clatterly latency floor") {
        pulse::MainloopLock lock(connection_.loop());
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
        stream_.reset(pa_stream_new(connection_.readyContext(), "floor", &spec, nullptr));
        pa_stream_set_write_callback(stream_.get(), &FloorPlayer::onWrite, this);
        pa_stream_set_state_callback(
            stream_.get(),
            [](pa_stream*, void* self) { static_cast<FloorPlayer*>(self)->connection_.signal(); },
            this);
        pa_buffer_attr attributes{};
        attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize =
            static_cast<uint32_t>(-1);
        attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
        pa_stream_connect_playback(stream_.get(), sink.c_str(), &attributes,
                                   PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
        connection_.waitUntil(
            [this] { return pa_stream_get_state(stream_.get()) == PA_STREAM_READY; });
    }
    ~FloorPlayer() {
        pulse::MainloopLock lock(connection_.loop());
        stream_.reset();
    }
    void trigger() { source_.trigger(); }

  private:
    static void onWrite(pa_stream* stream, size_t bytes, void* self) {
        auto* player = static_cast<FloorPlayer*>(self);
        void* data = nullptr;
        if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr) {
            return;
        }
        bytes -= bytes % 8;
        player->source_.fill(static_cast<float*>(data), bytes / sizeof(float));
        pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
    }

    pulse::PulseConnection connection_;
    pulse::StreamHandle stream_;
    ClickSource source_;
};

// The output stream of the engine's back end with the engine's three-buffer ring, fed
// by the same click source instead of the mixer.
class RingPlayer {
  public:
    RingPlayer(AudioSystem& audio, const std::string& sink, uint32_t frames, double rate = kRate) {
        StreamFormat format;
        format.sampleRate = rate;
        auto created =
            audio.createOutputStream(format, [this](OutputStream& stream, OutputBuffer& buffer) {
                source_.fill(buffer.data, buffer.capacityBytes / sizeof(float));
                buffer.byteSize = buffer.capacityBytes;
                stream.enqueue(&buffer);
            });
        if (!created) {
            return;
        }
        stream_ = std::move(created).value();
        for (int i = 0; i < 3; ++i) {
            OutputBuffer* buffer = stream_->allocateBuffer(frames * 8).value();
            std::memset(buffer->data, 0, buffer->capacityBytes);
            buffer->byteSize = buffer->capacityBytes;
            stream_->enqueue(buffer);
        }
        stream_->setDevice(sink);
        started_ = stream_->start().ok();
    }
    bool started() const { return started_; }
    void trigger() { source_.trigger(); }

  private:
    ClickSource source_;
    std::unique_ptr<OutputStream> stream_;
    bool started_ = false;
};

std::unique_ptr<SinkRecorder> makeRecorder() {
    return std::make_unique<SinkRecorder>("bench", kRate, 128, SinkRecorder::Mode::Passive);
}

// One private server with one sink and its recorder for the whole program.
struct Rig {
    PulseServer server{{{"bench", "Benchmark Sink"}}};
    std::unique_ptr<SinkRecorder> recorder = makeRecorder();
    LinuxAudioSystem audio{"Clatterly latency bench"};
};

Rig& rig() {
    static Rig instance;
    return instance;
}

// Asks for a sound and returns how long it took to reach the sink, in seconds.
std::optional<double> measureOne(const std::function<void()>& trigger) {
    SinkRecorder& recorder = *rig().recorder;
    size_t from = recorder.frames();
    Clock::time_point asked = Clock::now();
    trigger();
    auto loud = recorder.waitForLoud(kLoud, from, 5s);
    if (!loud) {
        return std::nullopt;
    }
    std::chrono::duration<double> latency = recorder.timeOfFrame(*loud) - asked;
    recorder.waitForFrames(*loud + kClickFrames + kRate / 50, 5s);
    return latency.count();
}

class NoLoginItem final : public LoginItem {
  public:
    Status setEnabled(bool) override { return {}; }
};

// The engine as the application builds it, on the benchmark's server, with the click as
// its only keyboard sound. Queued work runs on this thread under a virtual clock, so the
// idle stop happens exactly when the benchmark moves the clock past it.
struct Engine {
    explicit Engine(uint32_t bufferFrames, double idleTimeout = 0) {
        store.setInteger("audioBufferSize", bufferFrames);
        store.setDouble("idleTimeoutSeconds", idleTimeout);
        devices = std::make_unique<AudioDeviceManager>(rig().audio, dispatcher, center);
        manager = std::make_unique<SoundManager>(dispatcher, center, settings, rig().audio,
                                                 *devices, latency);
        auto library = std::make_shared<SoundLibrary>();
        auto click = makeClick();
        library->emplace("click.wav", PCMSound{std::make_shared<const std::vector<float>>(click),
                                               static_cast<int64_t>(click.size() / 2)});
        manager->libraries().replaceKeyboard(std::move(library));
        dispatcher.drain();
    }
    ~Engine() {
        manager.reset();
        devices.reset();
    }
    bool isReady() const { return manager->queueState().isReady; }
    void play() { manager->playSound("click.wav", std::nullopt, 0); }

    test::TempHome home;
    ManualDispatcher dispatcher;
    NotificationCenter center{dispatcher};
    SettingsStore store{home.configDir() / "settings.json"};
    AppStateManager appState;
    NoLoginItem loginItem;
    SettingsManager settings{store, center, appState, loginItem};
    LatencyTracker latency{dispatcher};
    std::unique_ptr<AudioDeviceManager> devices;
    std::unique_ptr<SoundManager> manager;
};

// Sounds at irregular moments, so they land at every point of the buffer cycle.
void pauseBetweenSounds(int index) {
    std::this_thread::sleep_for(std::chrono::milliseconds(15 + (index * 37) % 41));
}

void report(benchmark::State& state, std::vector<double> latencies) {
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

void BM_Floor10ms(benchmark::State& state) {
    rig();
    FloorPlayer player("bench");
    std::vector<double> latencies;
    int index = 0;
    for (auto _ : state) {
        pauseBetweenSounds(index++);
        auto latency = measureOne([&] { player.trigger(); });
        state.SetIterationTime(latency.value_or(0));
        if (latency) {
            latencies.push_back(*latency);
        }
    }
    report(state, latencies);
}

void measureRing(benchmark::State& state, double rate) {
    RingPlayer player(rig().audio, "bench", static_cast<uint32_t>(state.range(0)), rate);
    if (!player.started()) {
        state.SkipWithError("stream did not start");
        return;
    }
    std::vector<double> latencies;
    int index = 0;
    for (auto _ : state) {
        pauseBetweenSounds(index++);
        auto latency = measureOne([&] { player.trigger(); });
        state.SetIterationTime(latency.value_or(0));
        if (latency) {
            latencies.push_back(*latency);
        }
    }
    report(state, latencies);
}

void BM_StreamRing(benchmark::State& state) {
    measureRing(state, kRate);
}

// The ring at 44.1 kHz on the 48 kHz sink: what the server's rate conversion adds when the
// engine keeps its rate after the device's changed.
void BM_StreamRingConverted(benchmark::State& state) {
    measureRing(state, 44100);
}

// playSound on a running queue, per latency mode.
void BM_EnginePlaySound(benchmark::State& state) {
    Engine engine(static_cast<uint32_t>(state.range(0)));
    if (!engine.isReady()) {
        state.SkipWithError("engine not ready");
        return;
    }
    std::vector<double> latencies;
    int index = 0;
    for (auto _ : state) {
        pauseBetweenSounds(index++);
        auto latency = measureOne([&] { engine.play(); });
        state.SetIterationTime(latency.value_or(0));
        if (latency) {
            latencies.push_back(*latency);
        }
    }
    report(state, latencies);
}

// The first sound after the idle stop: the restart primes three silent buffers and uncorks.
void BM_EngineFirstSoundAfterIdleStop(benchmark::State& state) {
    Engine engine(static_cast<uint32_t>(state.range(0)), 10);
    std::vector<double> latencies;
    std::vector<double> calls;
    int index = 0;
    for (auto _ : state) {
        pauseBetweenSounds(index++);
        engine.dispatcher.advance(10);
        if (engine.manager->queueState().isQueueRunning) {
            state.SkipWithError("the idle stop did not happen");
            return;
        }
        Clock::duration call{};
        auto latency = measureOne([&] {
            auto before = Clock::now();
            engine.play();
            call = Clock::now() - before;
        });
        calls.push_back(std::chrono::duration<double, std::milli>(call).count());
        state.SetIterationTime(latency.value_or(0));
        if (latency) {
            latencies.push_back(*latency);
        }
    }
    report(state, latencies);
    // How long playSound itself took: the restart's round trips to the server.
    std::sort(calls.begin(), calls.end());
    state.counters["restart_call_median_ms"] = calls[calls.size() / 2];
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// utime + stime of another process, in seconds.
double otherProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct CpuShare {
    double clatterly;
    double server;
};

// Processor time of this process and of the server over a wall-clock window, in percent of
// one core.
CpuShare cpuOver(std::chrono::milliseconds window) {
    pid_t server = rig().server.pid();
    double ownBefore = processCpuSeconds();
    double serverBefore = otherProcessCpuSeconds(server);
    auto start = Clock::now();
    std::this_thread::sleep_for(window);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {(processCpuSeconds() - ownBefore) / seconds * 100,
            (otherProcessCpuSeconds(server) - serverBefore) / seconds * 100};
}

// What the output costs while the queue runs silent and after the idle stop, measured
// without the recorder (which keeps the sink busy itself).
void BM_EngineCpuAroundIdleStop(benchmark::State& state) {
    rig().recorder.reset();
    {
        Engine engine(static_cast<uint32_t>(state.range(0)), 10);
        for (auto _ : state) {
            CpuShare running = cpuOver(3s);
            engine.dispatcher.advance(10);
            bool stopped = !engine.manager->queueState().isQueueRunning;
            CpuShare idle = cpuOver(3s);
            std::string inputs = rig().server.pactl({"list", "sink-inputs"});
            std::string sinks = rig().server.pactl({"list", "short", "sinks"});
            state.SetIterationTime(1);
            state.counters["stopped"] = stopped;
            state.counters["client_cpu_running_pct"] = running.clatterly;
            state.counters["client_cpu_stopped_pct"] = idle.clatterly;
            state.counters["server_cpu_running_pct"] = running.server;
            state.counters["server_cpu_stopped_pct"] = idle.server;
            state.counters["stream_corked"] = inputs.find("Corked: yes") != std::string::npos;
            state.counters["sink_running"] = sinks.find("RUNNING") != std::string::npos;
        }
    }
    CpuShare noClient = cpuOver(3s);
    state.counters["server_cpu_no_client_pct"] = noClient.server;
    rig().recorder = makeRecorder();
}

BENCHMARK(BM_Floor10ms)->UseManualTime()->Iterations(kSounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamRing)
    ->UseManualTime()
    ->Iterations(kSounds)
    ->Unit(benchmark::kMillisecond)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024);
BENCHMARK(BM_StreamRingConverted)
    ->UseManualTime()
    ->Iterations(kSounds)
    ->Unit(benchmark::kMillisecond)
    ->Arg(256);
BENCHMARK(BM_EnginePlaySound)
    ->UseManualTime()
    ->Iterations(kSounds)
    ->Unit(benchmark::kMillisecond)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024);
BENCHMARK(BM_EngineFirstSoundAfterIdleStop)
    ->UseManualTime()
    ->Iterations(kSounds)
    ->Unit(benchmark::kMillisecond)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024);
BENCHMARK(BM_EngineCpuAroundIdleStop)->UseManualTime()->Iterations(1)->Arg(64)->Arg(256);

}  // namespace

}  // namespace clatterly::bench

BENCHMARK_MAIN();
