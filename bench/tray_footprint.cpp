// What the tray costs: resident memory and processor time of the real program with its tray
// icon (docked in trayer on a private X server, menu closed) next to the same program run
// with --headless, both idle with their sound server. Each is started afresh, given a few
// seconds to settle, then sampled from /proc over a quiet window; the rounds alternate so a
// busy machine disturbs both alike. Prints one line per round and the medians.
#include "support/DbusSession.h"
#include "support/PulseServer.h"
#include "support/QtApplication.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace clatterly::test;

namespace {

constexpr double kSettleSeconds = 4;
constexpr double kWindowSeconds = 10;
constexpr int kRounds = 3;

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// User plus system time in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends with the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) {
        values.push_back(value);
    }
    if (values.size() < 13) {
        return -1;
    }
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return (std::stod(values[11]) + std::stod(values[12])) / sysconf(_SC_CLK_TCK);
}

struct Sample {
    long rssKiB;
    double cpuPercent;
};

Sample measure(const std::string& binary, const XvfbServer& xvfb, bool headless) {
    std::vector<std::string> argv{binary, "--input", "x11"};
    if (headless) {
        argv.push_back("--headless");
    }
    Subprocess program(argv, {{"DISPLAY", xvfb.display()}, {"QT_QPA_PLATFORM", "xcb"}});
    waitFor([&] { return program.output().find("[PIPE] Listener started") != std::string::npos; });
    waitFor([] { return false; }, kSettleSeconds);
    const double before = cpuSeconds(program.pid());
    waitFor([] { return false; }, kWindowSeconds);
    const double after = cpuSeconds(program.pid());
    return {residentKiB(program.pid()), 100.0 * (after - before) / kWindowSeconds};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// The program measured is this build's, or the one named as the only argument (a release
// build, say).
int main(int argc, char** argv) {
    const std::string binary = argc > 1 ? argv[1] : CLATTERLY_BINARY;
    ensureQtApplication();
    TempHome home;
    PulseServer pulse{{{"A", "Speakers"}}};
    XvfbServer xvfb;
    DbusSession session;
    Subprocess trayer({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                       "--height", "24", "--SetDockType", "true"},
                      {{"DISPLAY", xvfb.display()}});
    waitFor([] { return false; }, 1);

    std::vector<double> trayRss, trayCpu, headlessRss, headlessCpu;
    std::printf("%-6s %-9s %10s %8s\n", "round", "mode", "RSS (MB)", "CPU %");
    for (int round = 1; round <= kRounds; ++round) {
        for (bool headless : {true, false}) {
            const Sample sample = measure(binary, xvfb, headless);
            const double mb = sample.rssKiB / 1024.0;
            std::printf("%-6d %-9s %10.1f %8.2f\n", round, headless ? "headless" : "tray", mb,
                        sample.cpuPercent);
            std::fflush(stdout);
            (headless ? headlessRss : trayRss).push_back(mb);
            (headless ? headlessCpu : trayCpu).push_back(sample.cpuPercent);
        }
    }
    std::printf("median headless: %.1f MB, %.2f %% CPU\n", median(headlessRss),
                median(headlessCpu));
    std::printf("median tray:     %.1f MB, %.2f %% CPU (menu closed)\n", median(trayRss),
                median(trayCpu));
    return 0;
}
