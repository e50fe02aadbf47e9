// Preloading a keyboard pack: a generated pack of 100 clips of 0.2 s at 44.1 kHz, decoded
// and resampled into a 48 kHz engine. Reports the wall time per file, the memory the library
// holds against the raw PCM size of its sounds, and, in the same run, sox converting the
// same files one by one as the reference.
#include "base/Log.h"
#include "engine/WavWriter.h"
#include "soundpacks/SoundLibraryLoader.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>

extern char** environ;

namespace clatterly {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 100;
constexpr double kFileRate = 44100;
constexpr double kEngineRate = 48000;
constexpr int64_t kFrames = 8820;  // 0.2 s

// A generated pack in a private folder, removed at exit.
struct Pack {
    fs::path root;
    SoundpackLocations locations;
    Soundpack soundpack;
    std::vector<fs::path> files;

    Pack() {
        std::string pattern = (fs::temp_directory_path() / "clatterly-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root = pattern;
        locations = SoundpackLocations{root / "support", std::nullopt, root};
        soundpack = Soundpack{Uuid::random(), "Bench", "B", "A", "keyboard", "Soundpacks/Bench/"};
        const fs::path folder = locations.customFolder() / "Bench";
        fs::create_directories(folder);
        uint32_t seed = 1;
        std::vector<float> samples(static_cast<size_t>(kFrames) * 2);
        for (int i = 0; i < kFiles; ++i) {
            // A decaying noise burst with a resonance, like a key; not silence, which some
            // decoders take short cuts on.
            const double tone = 900 + 37 * i;
            for (int64_t n = 0; n < kFrames; ++n) {
                const double t = static_cast<double>(n) / kFileRate;
                for (int c = 0; c < 2; ++c) {
                    seed = seed * 1664525u + 1013904223u;
                    const double noise = static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
                    samples[static_cast<size_t>(n * 2 + c)] =
                        static_cast<float>(std::exp(-t * 40) *
                                           (0.5 * noise + 0.4 * std::sin(2 * M_PI * tone * t + c)));
                }
            }
            files.push_back(folder / ("key" + std::to_string(i) + ".wav"));
            if (!writeStereoWav(files.back(), samples, kFileRate).empty()) {
                std::abort();
            }
        }
    }
    ~Pack() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Pack& pack() {
    static Pack instance;
    return instance;
}

size_t residentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void BM_PreloadSounds(benchmark::State& state) {
    Pack& p = pack();
    SoundLibraries libraries;
    SoundLibraryLoader loader(
        libraries, [] { return kEngineRate; }, p.locations);
    for (auto _ : state) {
        loader.preloadSounds(p.soundpack);
    }
    state.counters["us_per_file"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kFiles),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

    // Memory: one load from an empty library, with freed memory handed back first.
    libraries.replaceKeyboard(std::make_shared<const SoundLibrary>());
    malloc_trim(0);
    const size_t before = residentBytes();
    loader.preloadSounds(p.soundpack);
    const size_t after = residentBytes();

    const auto library = libraries.keyboard();
    std::unordered_set<const std::vector<float>*> arrays;
    double rawPcm = 0;
    double held = 0;
    for (const auto& [name, sound] : *library) {
        if (arrays.insert(sound.data.get()).second) {
            rawPcm += static_cast<double>(sound.frameCount) * 2 * sizeof(float);
            held += static_cast<double>(sound.data->capacity() * sizeof(float));
        }
    }
    state.counters["sounds"] = static_cast<double>(arrays.size());
    state.counters["raw_pcm_MB"] = rawPcm / 1e6;
    state.counters["arrays_MB"] = held / 1e6;
    state.counters["rss_growth_MB"] = static_cast<double>(after - before) / 1e6;
    state.counters["rss_vs_pcm"] = static_cast<double>(after - before) / rawPcm;
}
BENCHMARK(BM_PreloadSounds)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The reference: sox resampling each file to 48 kHz float, one process per file, as a
// script would. sox's rate effect at -h is libsoxr's high quality, as the loader uses.
void BM_SoxReference(benchmark::State& state) {
    Pack& p = pack();
    const fs::path out = p.root / "sox-out.wav";
    for (auto _ : state) {
        for (const fs::path& file : p.files) {
            const std::string in = file.string();
            const std::string target = out.string();
            const char* argv[] = {"sox",   "-q",   in.c_str(),     "-e",   "floating-point",
                                  "-b",    "32",   target.c_str(), "rate", "-h",
                                  "48000", nullptr};
            pid_t pid = 0;
            if (posix_spawnp(&pid, "sox", nullptr, nullptr, const_cast<char**>(argv), environ) !=
                0) {
                state.SkipWithError("sox is not installed");
                return;
            }
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                state.SkipWithError("sox failed");
                return;
            }
        }
    }
    state.counters["us_per_file"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kFiles),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SoxReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace clatterly

int main(int argc, char** argv) {
    // The loader logs one line per load; keep the table readable.
    clatterly::Log::setSink([](const clatterly::LogLine&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
