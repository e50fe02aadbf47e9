// What a settings change costs the thread that makes it (the interface thread, for the
// volume slider), against what writing it to disk costs: one setVolumeForDevice as the
// slider calls it, and the same change waited for until it is on disk, as every change
// was before writes moved to the store's own thread. The store lives in TMPDIR's disk:
//
//   TMPDIR=/path/on/the/disk/in/question bench_settings_write

#include "base/Log.h"
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "platform/LoginItem.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>

namespace clatterly {
namespace {

class NoLoginItem final : public LoginItem {
  public:
    Status setEnabled(bool) override { return {}; }
};

enum class Wait { ForNothing, ForTheDisk };

void runSliderDrag(benchmark::State& state, Wait wait) {
    test::TempHome home;
    ManualDispatcher dispatcher;
    NotificationCenter center(dispatcher);
    SettingsStore store(home.configDir() / "settings.json");
    AppStateManager appState;
    NoLoginItem loginItem;
    SettingsManager settings(store, center, appState, loginItem);
    int step = 0;
    for (auto _ : state) {
        settings.setVolumeForDevice(static_cast<float>(step++ % 100) / 100, "sink.bench");
        if (wait == Wait::ForTheDisk && !store.flush().saved()) {
            state.SkipWithError("the settings file could not be written");
            break;
        }
    }
}

void BM_SetVolumeForDevice(benchmark::State& state) {
    runSliderDrag(state, Wait::ForNothing);
}

void BM_SetVolumeForDeviceUntilOnDisk(benchmark::State& state) {
    runSliderDrag(state, Wait::ForTheDisk);
}

BENCHMARK(BM_SetVolumeForDevice)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetVolumeForDeviceUntilOnDisk)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace clatterly

BENCHMARK_MAIN();
