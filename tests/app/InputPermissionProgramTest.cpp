// The real program, started where the keyboard devices cannot be read: it must say so once
// with the remedy, and everything that needs no input must work meanwhile.
#include "support/PipeWriter.h"
#include "support/PulseServer.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

namespace clatterly::test {
namespace {

namespace fs = std::filesystem;

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(Program, WithoutPermissionToReadTheKeyboardItSaysSoOnceAndKeepsPipeAndAudio) {
    TempHome home;
    PulseServer pulse;
    // A device folder like /dev/input for a user outside the "input" group.
    const fs::path devices = home.root() / "input";
    writeFile(devices / "event0", "");
    fs::permissions(devices / "event0", fs::perms::none);
    std::vector<std::string> command = {CLATTERLY_BINARY, "--headless", "--input", "evdev"};
    if (geteuid() == 0) {
        // Root reads every file; without these capabilities it is refused as a user is.
        command.insert(command.begin(),
                       {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"});
    }
    auto environment = home.environment();
    environment["CLATTERLY_TEST_INPUT_DIR"] = devices.string();
    Subprocess program(command, environment);

    const fs::path pipe = home.supportDir() / "clatterly.pipe";
    ASSERT_TRUE(program.waitForOutput("[PIPE] Listener started at " + pipe.string()))
        << program.output() << program.errors();
    const std::string remedy = "Clatterly: Key sounds are off: user ";
    ASSERT_TRUE(waitFor([&] { return program.errors().find(remedy) != std::string::npos; }))
        << program.errors();
    const std::string errors = program.errors();
    const std::string line = errors.substr(errors.find(remedy));
    EXPECT_NE(line.find("may not read the keyboard devices in " + devices.string()),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\"sudo usermod -aG input "), std::string::npos) << line;
    EXPECT_NE(line.find("then log out and in again.\n"), std::string::npos) << line;

    // Scripts are answered and the sound engine runs.
    ASSERT_TRUE(writeCommand(pipe, "set-enabled false\n"));
    EXPECT_TRUE(program.waitForOutput("[COMMAND] Clatterly is now disabled")) << program.output();
    EXPECT_TRUE(waitFor([&] {
        return program.errors().find("Audio system initialized successfully") != std::string::npos;
    })) << program.errors();

    // The wait is said once, not at every check of the permission.
    waitFor([] { return false; }, 2.5);
    EXPECT_EQ(occurrences(program.errors(), remedy), 1u) << program.errors();

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.errors();
    EXPECT_FALSE(fs::exists(fs::symlink_status(pipe)));
}

}  // namespace
}  // namespace clatterly::test
