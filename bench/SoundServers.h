// What the latency benchmarks need to run on either sound server: which server a benchmark
// argument selects, the server's wake-ups (context switches of the processes that mix) and
// CPU, and on PipeWire the quantum the graph runs at.
#pragma once

#include "support/PulseServer.h"
#include "support/ScopedVariable.h"
#include "support/Subprocess.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace clatterly::bench::servers {

using test::SoundServerKind;

// The server a benchmark's argument names: 0 PulseAudio, 1 PipeWire.
inline SoundServerKind kindOf(int64_t argument) {
    return argument != 0 ? SoundServerKind::PipeWire : SoundServerKind::PulseAudio;
}

// Makes every sound server the fixtures start while it lives (PulseServer, TypingRig) a
// server of this kind, and labels the benchmark with it.
class Selection {
  public:
    Selection(benchmark::State& state, int64_t argument)
        : kind_(kindOf(argument)),
          variable_("CLATTERLY_TEST_SOUND_SERVER",
                    kind_ == SoundServerKind::PipeWire ? "pipewire" : "pulseaudio") {
        state.SetLabel(test::soundServerName(kind_));
    }

    SoundServerKind kind() const { return kind_; }
    bool pipewire() const { return kind_ == SoundServerKind::PipeWire; }

  private:
    SoundServerKind kind_;
    test::ScopedVariable variable_;
};

// The command name of a process ("pipewire-pulse"), empty when it is gone.
inline std::string processName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Context switches of every thread of a process so far: each one is a wake-up.
inline long contextSwitchesOf(pid_t pid) {
    long total = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return total;
}

// The processes whose wake-ups a client costs: the one that mixes (pulseaudio, or the
// pipewire daemon) and, on PipeWire, pipewire-pulse, which serves the libpulse clients.
struct ServerProcesses {
    explicit ServerProcesses(test::PulseServer& server) : mixer(server.pid()) {
        for (const pid_t pid : server.pids()) {
            if (processName(pid) == "pipewire-pulse") {
                bridge = pid;
            }
        }
    }
    pid_t mixer = -1;
    pid_t bridge = -1;  // -1 on PulseAudio
};

// utime + stime of a process so far, in seconds.
inline double cpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Wake-ups per second and CPU of the server's processes over a window.
class WakeupCounter {
  public:
    explicit WakeupCounter(const ServerProcesses& processes)
        : processes_(processes),
          mixer_(contextSwitchesOf(processes.mixer)),
          bridge_(processes.bridge > 0 ? contextSwitchesOf(processes.bridge) : 0),
          mixerCpu_(cpuSecondsOf(processes.mixer)),
          bridgeCpu_(processes.bridge > 0 ? cpuSecondsOf(processes.bridge) : 0),
          start_(std::chrono::steady_clock::now()) {}

    // Adds "<prefix>_server_wakeups_per_s" and "<prefix>_server_cpu_pct" (pulseaudio, or the
    // pipewire daemon) and, on PipeWire, "<prefix>_pulse_wakeups_per_s" and
    // "<prefix>_pulse_cpu_pct" (pipewire-pulse).
    void report(benchmark::State& state, const std::string& prefix) const {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        state.counters[prefix + "_server_wakeups_per_s"] =
            static_cast<double>(contextSwitchesOf(processes_.mixer) - mixer_) / seconds;
        state.counters[prefix + "_server_cpu_pct"] =
            (cpuSecondsOf(processes_.mixer) - mixerCpu_) / seconds * 100;
        if (processes_.bridge > 0) {
            state.counters[prefix + "_pulse_wakeups_per_s"] =
                static_cast<double>(contextSwitchesOf(processes_.bridge) - bridge_) / seconds;
            state.counters[prefix + "_pulse_cpu_pct"] =
                (cpuSecondsOf(processes_.bridge) - bridgeCpu_) / seconds * 100;
        }
    }

  private:
    ServerProcesses processes_;
    long mixer_;
    long bridge_;
    double mixerCpu_;
    double bridgeCpu_;
    std::chrono::steady_clock::time_point start_;
};

// The quantum (frames per cycle) the PipeWire graph runs at now, read from the daemon's
// profiler for about a second: the median over the cycles seen, or 0 when the graph ran no
// cycle (every driver idle). The profiler only listens; it neither runs the graph nor
// changes its quantum, but it costs the daemon some work while it runs, so keep it out of
// windows that count wake-ups.
inline int graphQuantum() {
    // pw-profiler writes its plot scripts into the working folder: give it one of its own.
    std::string pattern = (std::filesystem::temp_directory_path() / "pw-profile-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return -1;
    }
    const std::filesystem::path folder = pattern;
    const auto log = folder / "profile.log";
    test::runCommand(
        {"sh", "-c",
         "cd '" + folder.string() + "' && exec timeout 1.2 pw-profiler -o '" + log.string() + "'"},
        {}, std::chrono::seconds(10));
    // One line per cycle; the fourth column is the cycle's length in microseconds as the
    // driver planned it (quantum / rate).
    std::ifstream in(log);
    std::vector<double> lengths;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double column[4] = {};
        if (fields >> column[0] >> column[1] >> column[2] >> column[3]) {
            lengths.push_back(column[3]);
        }
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (lengths.empty()) {
        return 0;
    }
    std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
    return static_cast<int>(lengths[lengths.size() / 2] * 48000 / 1e6 + 0.5);
}

}  // namespace clatterly::bench::servers
