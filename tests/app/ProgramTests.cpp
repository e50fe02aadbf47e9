#include "app/CommandLine.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>

namespace clatterly {
namespace {

TEST(CommandLine, UnderstandsTheOptionsAndRejectsOthers) {
    auto options = parseCommandLine(
        {"--verbose", "--headless", "--input", "evdev", "a.clatterly", "--", "--b.clatterly"});
    EXPECT_TRUE(options.error.empty());
    EXPECT_TRUE(options.verbose);
    EXPECT_TRUE(options.headless);
    EXPECT_EQ(options.inputBackend, "evdev");
    EXPECT_EQ(options.archives, (std::vector<std::string>{"a.clatterly", "--b.clatterly"}));

    EXPECT_EQ(parseCommandLine({"--input=x11"}).inputBackend, "x11");
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"--input"}, {"--input", "wayland"}, {"-x"}}) {
        EXPECT_FALSE(parseCommandLine(bad).error.empty()) << bad[0];
    }
}

TEST(Program, AnswersHelpVersionAndRejectsUnknownOptions) {
    auto help = test::runCommand({CLATTERLY_BINARY, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--headless"), std::string::npos);

    auto version = test::runCommand({CLATTERLY_BINARY, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("Clatterly ", 0), 0u);

    auto unknown = test::runCommand({CLATTERLY_BINARY, "--frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.output.find("unknown option '--frobnicate'"), std::string::npos);
}

TEST(Program, RunsUntilTerminatedAndThenExitsCleanly) {
    test::TempHome home;
    for (int signal : {SIGTERM, SIGINT}) {
        test::Subprocess program({CLATTERLY_BINARY, "--headless"}, home.environment());
        // Still running after a moment: it waits for its event loop to be stopped.
        EXPECT_FALSE(program.wait(std::chrono::milliseconds(300)));
        program.signal(signal);
        EXPECT_EQ(program.wait(), 0) << program.errors();
    }
}

}  // namespace
}  // namespace clatterly
