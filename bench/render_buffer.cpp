// Cost of the output callback per buffer: 64, 256 and 1024 frames with 1, 8, 32 and 128
// voices, unpitched, pitched (variation 10) and fading, next to the floor: a plain
// scaled-add loop over the same samples in the same run. The counter ns_per_voice_frame
// is the time of one buffer divided by voices x frames.
//
// Build with the optimised preset and the test support (for the fakes):
//   cmake --preset release -DCLATTERLY_BUILD_TESTS=ON
//   cmake --build --preset release --target bench_render_buffer

#include "base/Log.h"
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "engine/LatencyTracker.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "platform/LoginItem.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "support/FakeAudioSystem.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace clatterly {
namespace {

constexpr int64_t kSoundFrames = 16384;  // about a third of a second, like a key sound
constexpr int kSoundCount = 8;
constexpr float kGain = 0.5f;

enum class Mode { Unpitched, Pitched, Fading };

class NoLoginItem final : public LoginItem {
  public:
    Status setEnabled(bool) override { return {}; }
};

class NullStream final : public OutputStream {
  public:
    Result<OutputBuffer*> allocateBuffer(uint32_t) override {
        return Error{"NullStream", -1, "no buffers"};
    }
    Status enqueue(OutputBuffer*) override { return {}; }
    Status start() override { return {}; }
    Status stop() override { return {}; }
    Status setDevice(const std::string&) override { return {}; }
    void setFailureCallback(FailureCallback) override {}
};

const std::vector<std::shared_ptr<const std::vector<float>>>& sounds() {
    static const auto all = [] {
        std::vector<std::shared_ptr<const std::vector<float>>> result;
        for (int s = 0; s < kSoundCount; ++s) {
            auto data = std::make_shared<std::vector<float>>(2 * kSoundFrames);
            for (int64_t i = 0; i < kSoundFrames; ++i) {
                (*data)[2 * i] = 0.3f * std::sin(0.01f * static_cast<float>(i * (s + 1)));
                (*data)[2 * i + 1] = 0.3f * std::cos(0.013f * static_cast<float>(i * (s + 1)));
            }
            result.push_back(std::move(data));
        }
        return result;
    }();
    return all;
}

// Drops every log line while it lives: the output stays readable and nothing is written to
// the terminal in the middle of a measurement.
class QuietLog {
  public:
    QuietLog() {
        Log::setSink([](const LogLine&) {});
    }
    ~QuietLog() { Log::setSink({}); }
};

// The engine over the fakes, with a library of the eight sounds.
class Rig {
  public:
    Rig(Mode mode, uint32_t frames)
        : mode_(mode),
          frames_(frames),
          store_(home_.configDir() / "settings.json"),
          settings_(store_, center_, appState_, loginItem_),
          latency_(dispatcher_) {
        // No idle stop in the middle of a measurement.
        store_.setInteger("audioBufferSize", frames);
        store_.setDouble("idleTimeoutSeconds", 0);
        store_.setBool("cutPreviousKeySound", mode == Mode::Fading);
        // A fade lasts 12 ms of the device's rate; at this rate it outlasts the sounds, so
        // every voice fades for the whole measurement.
        const double rate = mode == Mode::Fading ? 8.0e6 : 48000.0;
        audio_.addDevice(test::FakeAudioSystem::makeDevice("sink.bench", "Bench", 1, rate));
        audio_.setDefaultOutputDevice(1);
        devices_ = std::make_unique<AudioDeviceManager>(audio_, dispatcher_, center_);
        manager_ = std::make_unique<SoundManager>(dispatcher_, center_, settings_, audio_,
                                                  *devices_, latency_);
        auto library = std::make_shared<SoundLibrary>();
        for (int s = 0; s < kSoundCount; ++s) {
            library->emplace("s" + std::to_string(s), PCMSound{sounds()[s], kSoundFrames});
        }
        library->emplace("tick", PCMSound{sounds()[0], 1});
        manager_->libraries().replaceKeyboard(std::move(library));
    }

    // Drops the voices and starts `count` new ones; returns how many buffers they last.
    int64_t refill(int count) {
        manager_->reinitializeAudioQueue(frames_, SoundManager::RetryCount::Reset);
        dispatcher_.drain();
        const float variation = mode_ == Mode::Pitched ? 10.0f : 0.0f;
        for (int v = 0; v < count; ++v) {
            manager_->playSound("s" + std::to_string(v % kSoundCount), std::nullopt, variation);
        }
        if (mode_ == Mode::Fading) {
            // One more key sound puts all the others into their fade; it ends at once.
            manager_->playSound("tick", std::nullopt, 0.0f);
            render();
        }
        const double fastest = mode_ == Mode::Pitched ? std::exp2(10.0 / 12.0) : 1.0;
        return static_cast<int64_t>(kSoundFrames / (frames_ * fastest)) - 1;
    }

    void render() { manager_->renderBuffer(stream_, buffer_); }

    const float* output() const { return samples_.data(); }

  private:
    QuietLog quiet_;
    Mode mode_;
    uint32_t frames_;
    test::TempHome home_;
    ManualDispatcher dispatcher_;
    NotificationCenter center_{dispatcher_};
    SettingsStore store_;
    AppStateManager appState_;
    NoLoginItem loginItem_;
    SettingsManager settings_;
    test::FakeAudioSystem audio_;
    LatencyTracker latency_;
    std::unique_ptr<AudioDeviceManager> devices_;
    std::unique_ptr<SoundManager> manager_;
    std::vector<float> samples_ = std::vector<float>(2 * frames_);
    OutputBuffer buffer_{samples_.data(), static_cast<uint32_t>(samples_.size() * 4), 0};
    NullStream stream_;
};

void setCounters(benchmark::State& state, int voices, uint32_t frames) {
    state.counters["ns_per_voice_frame"] =
        benchmark::Counter(1e-9 * voices * frames, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void renderBuffer(benchmark::State& state, Mode mode) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    Rig rig(mode, frames);
    int64_t left = rig.refill(voices);
    for (auto _ : state) {
        if (left-- == 0) {
            state.PauseTiming();
            left = rig.refill(voices) - 1;
            state.ResumeTiming();
        }
        rig.render();
        benchmark::DoNotOptimize(rig.output());
        benchmark::ClobberMemory();
    }
    setCounters(state, voices, frames);
}

// The floor: clear the buffer, then one plain scaled add per voice over the same sounds.
__attribute__((noinline)) void plainScaledAdd(const float* source, float* output, int64_t count,
                                              float g) {
    for (int64_t j = 0; j < count; ++j) {
        output[j] += source[j] * g;
    }
}

// The same loop with the compiler's vectoriser switched on for it.
__attribute__((noinline, optimize("tree-vectorize", "vect-cost-model=dynamic"))) void
vectorizedScaledAdd(const float* __restrict source, float* __restrict output, int64_t count,
                    float g) {
    for (int64_t j = 0; j < count; ++j) {
        output[j] += source[j] * g;
    }
}

template <void (*add)(const float*, float*, int64_t, float)>
void floorLoop(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    std::vector<float> output(2 * frames);
    int64_t position = 0;
    for (auto _ : state) {
        if (position + frames > kSoundFrames) {
            position = 0;
        }
        std::memset(output.data(), 0, output.size() * sizeof(float));
        for (int v = 0; v < voices; ++v) {
            add(sounds()[v % kSoundCount]->data() + 2 * position, output.data(), 2 * frames, kGain);
        }
        position += frames;
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, voices, frames);
}

void shapes(benchmark::internal::Benchmark* benchmark) {
    for (int64_t frames : {64, 256, 1024}) {
        for (int64_t voices : {1, 8, 32, 128}) {
            benchmark->Args({frames, voices});
        }
    }
    benchmark->ArgNames({"frames", "voices"});
}

void BM_Floor(benchmark::State& state) {
    floorLoop<plainScaledAdd>(state);
}
void BM_FloorVectorized(benchmark::State& state) {
    floorLoop<vectorizedScaledAdd>(state);
}
void BM_RenderUnpitched(benchmark::State& state) {
    renderBuffer(state, Mode::Unpitched);
}
void BM_RenderPitched(benchmark::State& state) {
    renderBuffer(state, Mode::Pitched);
}
void BM_RenderFading(benchmark::State& state) {
    renderBuffer(state, Mode::Fading);
}

BENCHMARK(BM_Floor)->Apply(shapes);
BENCHMARK(BM_FloorVectorized)->Apply(shapes);
BENCHMARK(BM_RenderUnpitched)->Apply(shapes);
BENCHMARK(BM_RenderPitched)->Apply(shapes);
BENCHMARK(BM_RenderFading)->Apply(shapes);

}  // namespace
}  // namespace clatterly

BENCHMARK_MAIN();
