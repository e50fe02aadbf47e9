// What a hostile catalogue answer costs: the peak memory and the time a soundpack download
// takes before it ends, for one scenario per run (the peak is the whole process's):
//
//   bench_catalogue_download huge-declared   600 MiB body, the entry declares 1 TB
//   bench_catalogue_download endless         a body without length that never ends
//   bench_catalogue_download slow-drip       one byte every 200 ms for a 1 MB entry
//
// Prints the outcome, the seconds until the download ended (or "still downloading" after
// the wait limit) and the growth of the peak resident memory.

#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "base/StdoutChannel.h"
#include "platform/linux/http/QtHttpClient.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundLibraryLoader.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "soundpacks/SoundpackManager.h"
#include "soundpacks/SoundpackRegistryService.h"
#include "support/HttpTestServer.h"
#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace clatterly {
namespace {

long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

int run(const std::string& scenario) {
    using Behaviour = test::HttpTestServer::Behaviour;
    test::TempHome home;
    const SoundpackLocations locations = test::locationsBelow(home.root());
    SettingsStore store{home.configDir() / "settings.json"};
    ManualDispatcher dispatcher;
    NotificationCenter center{dispatcher};
    SoundLibraries libraries;
    SoundpackConfigManager configs{libraries, locations};
    SoundLibraryLoader loader{libraries, [] { return 48000.0; }, locations};
    SoundpackManager manager{store, center, configs, loader, locations};
    test::HttpTestServer server;
    QtHttpClient http;

    SoundpackRegistryEntry entry;
    entry.id = *Uuid::parse("A1A1A1A1-0000-4000-8000-000000000001");
    entry.metadata.name = "Hostile";
    entry.category = "keyboard";
    entry.download.url = server.baseURL() + "/pack.zip";
    test::HttpTestServer::Route route;
    if (scenario == "huge-declared") {
        entry.download.size = int64_t{1} << 40;
        route.behaviour = Behaviour::Stream;
        route.streamBytes = uint64_t{600} << 20;
    } else if (scenario == "endless") {
        entry.download.size = 0;
        route.behaviour = Behaviour::Stream;
        route.omitLength = true;
    } else if (scenario == "slow-drip") {
        entry.download.size = 1 << 20;
        route.behaviour = Behaviour::Drip;
        route.declaredLength = 1 << 20;
        route.dripInterval = std::chrono::milliseconds(200);
    } else {
        std::fprintf(stderr, "unknown scenario '%s'\n", scenario.c_str());
        return 2;
    }
    server.setRoute("/pack.zip", route);
    SoundpackRegistryService service(http, center, manager, locations, server.baseURL());

    StdoutCapture output;
    const long before = peakKiB();
    const auto start = std::chrono::steady_clock::now();
    service.installSoundpack(entry);
    const bool ended = test::waitFor([&] { return service.downloadingIds().empty(); }, 60);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long after = peakKiB();
    std::printf("%s: %s after %.1f s; peak memory +%.1f MiB; server sent %.1f MiB\n",
                scenario.c_str(), ended ? "ended" : "still downloading", seconds,
                static_cast<double>(after - before) / 1024,
                static_cast<double>(server.bodyBytesSent()) / (1 << 20));
    for (const std::string& line : output.lines()) {
        std::printf("  %s\n", line.c_str());
    }
    return 0;
}

}  // namespace
}  // namespace clatterly

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s huge-declared|endless|slow-drip\n", argv[0]);
        return 2;
    }
    return clatterly::run(argv[1]);
}
