// Cost per key event on the input reader thread: decoding a kernel key code, the tap chain,
// the keyboard tracker's gates (settings reads included) and the shortcut facility
// listening behind it, up to the hand-over of the play request to the dispatcher (which
// here only counts it, so the pool's own cost is left out).
#include "base/Dispatcher.h"
#include "base/NotificationCenter.h"
#include "control/GlobalShortcutFacility.h"
#include "control/UtilityManager.h"
#include "input/KeyboardEventTracker.h"
#include "platform/LoginItem.h"
#include "platform/linux/InputTapChain.h"
#include "platform/linux/LinuxInputDecoder.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>
#include <linux/input-event-codes.h>

#include <atomic>

namespace clatterly {
namespace {

// Accepts work and drops it; counts what was handed over.
class CountingDispatcher final : public Dispatcher {
  public:
    void async(Queue, Task) override { ++handedOver; }
    void asyncAfter(Queue, double, Task) override {}
    void syncMain(Task task) override { task(); }
    bool isMainThread() const override { return true; }
    std::shared_ptr<Timer> makeTimer(Queue, double, double, Task) override { return nullptr; }
    double now() const override { return 0; }
    std::atomic<int64_t> handedOver{0};
};

class NoLoginItem final : public LoginItem {
  public:
    Status setEnabled(bool) override { return {}; }
};

// A source whose taps are fed by the benchmark on its own thread.
class BenchSource final : public InputSource {
  public:
    bool isTrusted() override { return true; }
    std::unique_ptr<InputTap> createTap(uint64_t mask, TapOptions options,
                                        Handler handler) override {
        return chain->add(mask, options, std::move(handler));
    }
    std::shared_ptr<InputTapChain> chain = InputTapChain::create(nullptr);
};

struct World {
    test::TempHome home;
    CountingDispatcher dispatcher;
    NotificationCenter center{dispatcher};
    SettingsStore store{home.configDir() / "settings.json"};
    AppStateManager appState;
    NoLoginItem loginItem;
    SettingsManager settings{store, center, appState, loginItem};
    UtilityManager utility{center};
    GlobalShortcutFacility shortcuts{store, dispatcher};
    BenchSource source;
    KeyboardEventTracker tracker{source,
                                 utility,
                                 shortcuts,
                                 settings,
                                 center,
                                 dispatcher,
                                 [] { return false; },
                                 [](int64_t, bool, double) {}};
    World() {
        shortcuts.setShortcut(ShortcutName::toggleClatterly,
                              Shortcut{8, controlModifier | optionModifier});
        tracker.start();
        shortcuts.start(source);
    }
};

void BM_DecodeKey(benchmark::State& state) {
    LinuxInputDecoder decoder;
    double time = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.decodeKey(KEY_A, KeyState::Down, time += 100));
        benchmark::DoNotOptimize(decoder.decodeKey(KEY_A, KeyState::Up, time += 100));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

// One press and one release of a letter, from the kernel code to the request handed over.
void BM_KeyEventThroughTapChain(benchmark::State& state) {
    World world;
    world.settings.setIgnoreRapidKeyEvents(state.range(0) != 0);
    LinuxInputDecoder decoder;
    double time = 0;
    for (auto _ : state) {
        world.source.chain->dispatch(*decoder.decodeKey(KEY_A, KeyState::Down, time += 100));
        world.source.chain->dispatch(*decoder.decodeKey(KEY_A, KeyState::Up, time += 100));
    }
    if (world.dispatcher.handedOver != state.iterations() * 2) {
        state.SkipWithError("a request went missing");
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

BENCHMARK(BM_DecodeKey);
BENCHMARK(BM_KeyEventThroughTapChain)->ArgName("ignoreRapidKeyEvents")->Arg(0)->Arg(1);

}  // namespace
}  // namespace clatterly

BENCHMARK_MAIN();
