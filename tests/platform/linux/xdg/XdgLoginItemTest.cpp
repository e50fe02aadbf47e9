/*
 * Checks how a program path is quoted for the Exec key of a desktop entry, and the autostart file
 * that XdgLoginItem writes and removes. The quoting is compared with the expected text and also
 * decoded by programFromExec, which must give back the original path. The file test works in a
 * temporary home and expects the same description lines as in the installed desktop entry.
 */
#include "platform/linux/xdg/XdgLoginItem.h"

#include "base/AppPaths.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace clatterly {
namespace {

// Reads an Exec value back as a desktop environment does: string escapes first, then the
// one quoted argument, then %% as a literal %.
std::string programFromExec(const std::string& value) {
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        // Two layers of escapes are undone one after the other. Two backslashes and a dollar sign
        // become one backslash and a dollar sign here, and the loop below leaves only the dollar
        // sign. Four backslashes end as one.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else {
            unescaped += value[i];
        }
    }
    EXPECT_TRUE(unescaped.size() >= 2 && unescaped.front() == '"' && unescaped.back() == '"');
    std::string program;
    for (size_t i = 1; i + 1 < unescaped.size(); ++i) {
        if (unescaped[i] == '\\') {
            program += unescaped[++i];
        } else if (unescaped[i] == '%') {
            EXPECT_EQ(unescaped[++i], '%') << "a lone % would be a field code";
            program += '%';
        } else {
            // A character that gets here had no backslash before it, and these three need one
            // inside quotes.
            EXPECT_TRUE(unescaped[i] != '"' && unescaped[i] != '`' && unescaped[i] != '$')
                << "unescaped " << unescaped[i] << " in " << value;
            program += unescaped[i];
        }
    }
    return program;
}

TEST(XdgLoginItem, ExecNamesTheProgramExactlyWhateverItsPath) {
    // The expected values are raw strings: in the last case the path holds a real tab and newline,
    // the entry a backslash with a letter.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/clatterly", R"("/usr/bin/clatterly")"},
        {"/opt/100% sound/%u/clatterly", R"("/opt/100%% sound/%%u/clatterly")"},
        {R"(/home/a\b/clatterly)", R"("/home/a\\\\b/clatterly")"},
        {R"(/home/$HOME/"q"/`x`/clatterly)", R"("/home/\\$HOME/\\"q\\"/\\`x\\`/clatterly")"},
        {"/tmp/tab\there/new\nline", R"("/tmp/tab\there/new\nline")"},
    };
    for (const auto& [program, exec] : cases) {
        EXPECT_EQ(desktopEntryExec(program), exec) << program;
        EXPECT_EQ(programFromExec(desktopEntryExec(program)), program);
    }
}

TEST(XdgLoginItem, WritesAndRemovesTheAutostartEntry) {
    // Set up before any path is looked up, so that the entry is written to the temporary home.
    test::TempHome home;
    XdgLoginItem item;
    const auto file = AppPaths::autostartDirectory() / "clatterly.desktop";
    const Status enabled = item.setEnabled(true);
    EXPECT_TRUE(enabled) << enabled.error().message;
    const std::string entry = test::readFile(file);
    // Started at login, it opens no window.
    EXPECT_NE(entry.find("\nExec=" + desktopEntryExec(AppPaths::executablePath().string()) +
                         " --autostart\n"),
              std::string::npos)
        << entry;
    // The icon of the installed desktop entry.
    EXPECT_NE(entry.find("\nIcon=app.clatterly.Clatterly\n"), std::string::npos) << entry;
    // Described in the words and languages of the installed desktop entry.
    const std::string description = "\n" + desktopEntryDescriptionLines();
    EXPECT_NE(entry.find(description), std::string::npos) << entry;
    const std::string installed =
        test::readFile(std::filesystem::path(CLATTERLY_GRANT_HELPER_SOURCE).parent_path() /
                       "app.clatterly.Clatterly.desktop");
    EXPECT_NE(installed.find(description), std::string::npos) << installed;
    // Makes sure the compared block is not empty, as a bare newline would be found in both files.
    EXPECT_NE(description.find("\nComment[de]="), std::string::npos);
    const Status disabled = item.setEnabled(false);
    EXPECT_TRUE(disabled) << disabled.error().message;
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace clatterly
