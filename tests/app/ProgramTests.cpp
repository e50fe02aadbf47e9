/*
 * Checks the command line parser directly, then starts the built program to check its printed
 * answers, its exit status and its orderly end on a signal. The shutdown test first polls /proc
 * until the process has a handler for the signal, because one sent earlier would kill it by the
 * default action instead of making it exit with 0.
 */
#include "app/CommandLine.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace clatterly {
namespace {

TEST(CommandLine, UnderstandsTheOptionsAndRejectsOthers) {
    // The bare "--" ends the options, so "--b.clatterly" after it is kept as an archive name.
    auto options = parseCommandLine({"--verbose", "--headless", "--autostart", "--input", "evdev",
                                     "a.clatterly", "--", "--b.clatterly"});
    EXPECT_TRUE(options.error.empty());
    EXPECT_TRUE(options.verbose);
    EXPECT_TRUE(options.headless);
    EXPECT_TRUE(options.autostart);
    EXPECT_FALSE(parseCommandLine({"a.clatterly"}).autostart);
    EXPECT_EQ(options.inputBackend, "evdev");
    EXPECT_EQ(options.archives, (std::vector<std::string>{"a.clatterly", "--b.clatterly"}));

    EXPECT_EQ(parseCommandLine({"--input=x11"}).inputBackend, "x11");
    // The three values after --render are taken by position, so "-x" is accepted here although it
    // is rejected on its own below.
    EXPECT_EQ(parseCommandLine({"--render", "pack", "-x", "out.wav"}).render,
              (std::vector<std::string>{"pack", "-x", "out.wav"}));
    // In turn: an unknown option, a missing value, a value not accepted, an unknown short option,
    // and --render with two of its three values.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"--input"}, {"--input", "wayland"}, {"-x"}, {"--render", "p", "t"}}) {
        EXPECT_FALSE(parseCommandLine(bad).error.empty()) << bad[0];
    }
}

TEST(Program, AnswersHelpVersionAndRejectsUnknownOptions) {
    auto help = test::runCommand({CLATTERLY_BINARY, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--headless"), std::string::npos);
    EXPECT_NE(help.output.find("--autostart"), std::string::npos);

    auto version = test::runCommand({CLATTERLY_BINARY, "--version"});
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(version.output.rfind("Clatterly ", 0), 0u);

    auto unknown = test::runCommand({CLATTERLY_BINARY, "--frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.output.find("unknown option '--frobnicate'"), std::string::npos);
}

// True once the process catches the signal, i.e. it is ready to shut down in order.
bool waitUntilCatching(pid_t pid, int signal) {
    // Up to 2000 tries with 10 ms between them, so it gives up after 20 seconds or a little more.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        // Opened again on each try to get fresh contents. If the process is gone the open fails,
        // no line is read and the try counts as a miss.
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) == 0) {
                // The mask is hexadecimal with signal n at bit n - 1: SIGTERM is 15, so bit 14, or
                // 0x4000. stoull skips the tab after the colon.
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                if (mask & (1ULL << (signal - 1))) {
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Program, RunsUntilTerminatedAndThenExitsCleanly) {
    test::TempHome home;
    for (int signal : {SIGTERM, SIGINT}) {
        test::Subprocess program({CLATTERLY_BINARY, "--headless"}, home.environment());
        ASSERT_TRUE(waitUntilCatching(program.pid(), signal));
        // Still running after a moment: it waits for its event loop to be stopped.
        EXPECT_FALSE(program.wait(std::chrono::milliseconds(300)));
        program.signal(signal);
        EXPECT_EQ(program.wait(), 0) << program.errors();
    }
}

}  // namespace
}  // namespace clatterly
