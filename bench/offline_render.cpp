// CPU time of rendering typed text offline (what clatterly --render does) for 500 to 8000
// characters with a built-in pack. Each key event is a few tasks on the renderer's manual
// dispatcher, so a lookup of the next due task that grows with the pending ones makes the
// time grow faster than the text; it should grow in step with it.
//
// Build with the optimised preset:
//   cmake --preset release && cmake --build --preset release --target bench_offline_render

#include "base/AppPaths.h"
#include "platform/linux/InputKeyTranslator.h"
#include "render/OfflineRenderer.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

namespace clatterly {
namespace {

namespace fs = std::filesystem;

std::string typedText(size_t characters) {
    static const char* const words[] = {"the",  "quick", "brown", "fox",    "jumps",
                                        "over", "lazy",  "dog",   "Hello,", "World!"};
    std::mt19937 random(1);
    std::string text;
    while (text.size() < characters) {
        text += words[random() % std::size(words)];
        text += ' ';
    }
    text.resize(characters);
    return text;
}

void renderText(benchmark::State& state) {
    const fs::path scratch = fs::temp_directory_path() / "clatterly-bench-offline-render";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    OfflineRenderer renderer(scratch, inputKeyTranslator());
    const auto pack =
        renderer.preparePack(AppPaths::resourceDirectory() / "Soundpacks" / "cedar-thock");
    if (!pack) {
        state.SkipWithError(pack.error().c_str());
        return;
    }
    const auto events = typingEvents(typedText(static_cast<size_t>(state.range(0))));
    for (auto _ : state) {
        auto rendered = renderer.render(*pack, events);
        benchmark::DoNotOptimize(rendered);
    }
    state.counters["events"] = static_cast<double>(events.size());
    fs::remove_all(scratch);
}
BENCHMARK(renderText)->Arg(500)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace clatterly

BENCHMARK_MAIN();
