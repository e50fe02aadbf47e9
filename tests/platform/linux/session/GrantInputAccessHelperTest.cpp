// The helper that pkexec runs for the one-step input access, in a temporary root with a
// stand-in udevadm, and the polkit action that names it.
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace clatterly {
namespace {

namespace fs = std::filesystem;

// Gives each test a root of its own, where neither the rule nor a call log exists yet. Tests start
// the helper through run and then look at the rule file and at what udevadm was asked to do.
class GrantInputAccessHelper : public ::testing::Test {
  protected:
    GrantInputAccessHelper() {
        // The stand-in records each call, one line per call.
        test::writeFile(root() / "usr/bin/udevadm", "#!/bin/sh\necho \"$*\" >> \"" +
                                                        (root() / "udevadm.log").string() + "\"\n");
        // The helper can only start the script if it is executable. This sets the mode to 0700.
        fs::permissions(root() / "usr/bin/udevadm", fs::perms::owner_all);
    }

    fs::path root() const { return home_.root() / "root"; }
    fs::path rule() const { return root() / "etc/udev/rules.d/70-clatterly-input-access.rules"; }

    // Puts the helper in front of the given arguments as the program to run. The environment
    // variable points it at the temporary root.
    test::CommandResult run(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), CLATTERLY_GRANT_HELPER_SOURCE);
        return test::runCommand(arguments, {{"CLATTERLY_GRANT_ROOT", root().string()}});
    }

    // Returns the calls logged since the last time and deletes the log, so each check sees only
    // the runs after the one before. An empty string means that udevadm was not called.
    std::string udevadmCalls() {
        std::error_code error;
        const std::string calls =
            fs::exists(root() / "udevadm.log", error) ? test::readFile(root() / "udevadm.log") : "";
        fs::remove(root() / "udevadm.log", error);
        return calls;
    }

    test::TempHome home_;
};

// The order is part of the check: the rules must be reloaded before the trigger, or the devices
// would be matched against the old ones. settle then waits for the events to be handled.
const char* const kRetrigger =
    "control --reload\n"
    "trigger --subsystem-match=input --action=change\n"
    "settle --timeout=10\n";

TEST_F(GrantInputAccessHelper, InstallsTheRuleOnceAndRetriggersInputDevices) {
    // The second run finds the rule in place and must still succeed and retrigger. The content is
    // read after both, so lines appended twice would show up in the count below.
    for (int time = 0; time < 2; ++time) {
        const auto result = run();
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(udevadmCalls(), kRetrigger);
    }
    const std::string content = test::readFile(rule());
    // One uaccess line each for keyboards and mice, on their event nodes, on add and change.
    for (const char* kind : {"ID_INPUT_KEYBOARD", "ID_INPUT_MOUSE"}) {
        const std::string line = std::string(
                                     "ACTION!=\"remove\", SUBSYSTEM==\"input\", "
                                     "KERNEL==\"event*\", ENV{") +
                                 kind + "}==\"1\", TAG+=\"uaccess\"\n";
        // The line must begin the file or follow a newline, so a copy behind a comment sign does
        // not count.
        const bool atLineStart =
            content.starts_with(line) || content.find("\n" + line) != std::string::npos;
        EXPECT_TRUE(atLineStart) << kind << "\n" << content;
    }
    // And nothing else but comments.
    std::istringstream lines(content);
    int rules = 0;
    for (std::string line; std::getline(lines, line);) {
        // Adds one for each line that is neither empty nor a comment. With both expected lines
        // found above, a total of 2 leaves no room for another rule.
        rules += !line.empty() && line[0] != '#';
    }
    EXPECT_EQ(rules, 2);
    // After 60-input-id.rules sets ID_INPUT_*, before 73-seat-late.rules applies uaccess.
    const std::string name = rule().filename().string();
    // udev reads rule files in the order of their names, which the string comparison mirrors: "70"
    // sorts after "60" and before "73".
    EXPECT_GT(name, "60-input-id.rules");
    EXPECT_LT(name, "73-seat-late.rules");
    struct stat info {};
    ASSERT_EQ(::stat(rule().c_str(), &info), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so these must be
    // clear too.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // No temporary file is left next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(rule().parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(GrantInputAccessHelper, RevokeRemovesTheRuleAndIsQuietWhenThereIsNone) {
    ASSERT_EQ(run().status, 0);
    // Throws away the calls of the installing run, so that the check below sees only those of the
    // revoke.
    udevadmCalls();
    const auto revoked = run({"--revoke"});
    EXPECT_EQ(revoked.status, 0) << revoked.output;
    EXPECT_FALSE(fs::exists(rule()));
    EXPECT_EQ(udevadmCalls(), kRetrigger);

    // With no rule left, revoking still succeeds, but it says so and does not touch udev.
    const auto again = run({"--revoke"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.output.find("No Clatterly input access rule"), std::string::npos);
    EXPECT_EQ(udevadmCalls(), "");
}

TEST_F(GrantInputAccessHelper, RefusesUnknownArgumentsAndChangesNothing) {
    // An unknown option, a valid option with something after it, and an option with a value are
    // all refused with status 2.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"--revoke", "extra"}, {"--root", "/tmp"}}) {
        EXPECT_EQ(run(arguments).status, 2) << arguments[0];
    }
    // Not even the rules directory may have been created.
    EXPECT_FALSE(fs::exists(rule().parent_path()));
    EXPECT_EQ(udevadmCalls(), "");
}

TEST(GrantInputAccessPolicy, IsValidAndNamesTheHelperWhereThePackagePutsIt) {
    const auto valid =
        test::runCommand({"xmllint", "--noout", "--dtdvalid",
                          "/usr/share/polkit-1/policyconfig-1.dtd", CLATTERLY_GRANT_POLICY});
    EXPECT_EQ(valid.status, 0) << valid.output;
    const std::string policy = test::readFile(CLATTERLY_GRANT_POLICY);
    EXPECT_NE(policy.find("<action id=\"app.clatterly.grant-input-access\">"), std::string::npos);
    EXPECT_NE(policy.find(std::string("<annotate key=\"org.freedesktop.policykit.exec.path\">") +
                          CLATTERLY_PACKAGED_GRANT_HELPER + "</annotate>"),
              std::string::npos);
    // The message says what is granted and how to undo it, in every language.
    size_t messages = 0;
    for (size_t at = policy.find("<message"); at != std::string::npos;
         at = policy.find("<message", at + 1)) {
        // Each message is searched only up to its own end tag, so one language cannot pass on the
        // text of the next.
        const size_t end = policy.find("</message>", at);
        EXPECT_NE(policy.substr(at, end - at).find("clatterlyctl grant-access --revoke"),
                  std::string::npos);
        ++messages;
    }
    // Adding or dropping a translation of the message means changing this count.
    EXPECT_EQ(messages, 9u);
}

}  // namespace
}  // namespace clatterly
