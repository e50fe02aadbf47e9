// Cost of one key press on the request path: SoundEngine::playKeySound from the key code to
// the voice appended (key name, candidate lookup in a 100-name pack, random choice, settings
// reads, readiness checks, idle-timer re-arm, pitch draw, cut of the previous voice), on the
// production dispatcher. One buffer is mixed after each press, outside the timed part, so
// each press finds the two voices of the presses before it still playing, as in steady
// typing.
//
//   cmake --preset release -DCLATTERLY_BUILD_TESTS=ON
//   cmake --build --preset release --target bench_keystroke

#include "base/Log.h"
#include "base/NotificationCenter.h"
#include "base/ThreadedDispatcher.h"
#include "engine/KeyNames.h"
#include "engine/LatencyTracker.h"
#include "engine/SoundEngine.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "platform/LoginItem.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "support/FakeAudioSystem.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

namespace clatterly {
namespace {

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

// Drops every log line while it lives, so nothing is written to the terminal meanwhile.
class QuietLog {
  public:
    QuietLog() {
        Log::setSink([](const LogLine&) {});
    }
    ~QuietLog() { Log::setSink({}); }
};

void BM_KeystrokeRequest(benchmark::State& state) {
    const float pitchVariation = static_cast<float>(state.range(0));
    QuietLog quiet;
    test::TempHome home;
    RunLoop loop;
    loop.runPending();  // this thread is the main thread
    ThreadedDispatcher dispatcher(loop, 2);
    NotificationCenter center(dispatcher);
    SettingsStore store(home.configDir() / "settings.json");
    AppStateManager appState;
    NoLoginItem loginItem;
    SettingsManager settings(store, center, appState, loginItem);
    store.setDouble("pitchVariation", pitchVariation);
    store.setInteger("audioBufferSize", 256);

    test::FakeAudioSystem audio;
    audio.addDevice(test::FakeAudioSystem::makeDevice("sink.bench", "Bench", 1, 48000));
    audio.setDefaultOutputDevice(1);
    AudioDeviceManager devices(audio, dispatcher, center);
    LatencyTracker latency(dispatcher);
    SoundManager manager(dispatcher, center, settings, audio, devices, latency);

    // A pack of 100 names: each key name of the table has a down and an up file, the rest
    // of the 100 are extra names, like the variants a pack lists for its space bar.
    auto sound = std::make_shared<std::vector<float>>(2 * 600, 0.1f);
    auto library = std::make_shared<SoundLibrary>();
    std::map<std::string, std::vector<std::string>> downLists;
    for (const auto& entry : keyCodeNames) {
        if (library->size() >= 100) {
            break;
        }
        const std::string name = std::string(entry.name) + ".wav";
        library->emplace(name, PCMSound{sound, 600});
        downLists[std::string(entry.name)].push_back(name);
    }
    manager.libraries().replaceKeyboard(library);
    // The candidate lookup as the soundpack selection binds it: a map lookup that copies
    // the list (the "default" entry for a key without one).
    SoundEngine engine(appState, settings, manager, [&downLists](const std::string& keyName, bool) {
        auto it = downLists.find(keyName);
        return it != downLists.end() ? it->second : downLists.begin()->second;
    });

    std::vector<float> samples(2 * 256);
    OutputBuffer buffer{samples.data(), static_cast<uint32_t>(samples.size() * 4), 0};
    NullStream stream;
    int64_t code = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        engine.playKeySound(code, true, std::nullopt);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        code = (code + 1) % 50;
        manager.renderBuffer(stream, buffer);
    }
}

BENCHMARK(BM_KeystrokeRequest)->Arg(0)->Arg(10)->ArgName("pitchVariation")->UseManualTime();

}  // namespace
}  // namespace clatterly

BENCHMARK_MAIN();
