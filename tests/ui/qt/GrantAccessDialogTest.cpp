// The Grant Access dialog's one-step grant, with a stand-in pkexec first on PATH that records
// what it was asked to run and answers as a real one would.
#include "support/WidgetApplication.h"

#include "support/EnglishLeftovers.h"
#include "support/ScopedVariable.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"
#include "ui/LocalizedText.h"
#include "ui/SessionTexts.h"
#include "ui/qt/GrantAccessDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace clatterly {
namespace {

namespace fs = std::filesystem;

// A string_view need not end in a zero byte, so the length is passed along rather than left for Qt
// to find.
QString qtText(SessionText key, AppLanguage language) {
    const std::string_view text = sessionText(key, language);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Writes a pkexec into its own folder that logs its arguments and exits with `status`,
// saying `complaint` on standard error first.
fs::path standInPkexec(const fs::path& folder, int status, const std::string& complaint = {}) {
    // The file must bear this exact name to be found through PATH. The complaint is placed between
    // single quotes in the script, so it must not contain one itself.
    const fs::path program = folder / "pkexec";
    // "$*" joins the arguments with spaces and echo ends the line, so the log holds one line with
    // everything pkexec was given. It is written before the exit, and is therefore complete once
    // the process has ended.
    test::writeFile(program, "#!/bin/sh\necho \"$*\" > \"" + (folder / "pkexec.log").string() +
                                 "\"\n" +
                                 (complaint.empty() ? "" : "echo '" + complaint + "' >&2\n") +
                                 "exit " + std::to_string(status) + "\n");
    // Without the execute permission the script could not be started as a program.
    fs::permissions(program, fs::perms::owner_all);
    // Handing back the folder lets a caller build PATH from the call itself.
    return folder;
}

class GrantAccessDialogTest : public ::testing::Test {
  protected:
    // Qt widgets need an application object before the first one is created, so this runs ahead of
    // the tests.
    static void SetUpTestSuite() { test::ensureWidgetApplication(); }

    test::TempHome home_;
};

TEST_F(GrantAccessDialogTest, GrantNowRunsTheHelperThroughPkexecAndSaysHowItWent) {
    struct Case {
        int status;
        std::string complaint;
        SessionText says;
        // Left empty, the detail is not compared, and only the beginning of the status text
        // counts.
        std::string detail;
        bool buttonStaysUsable;
    };
    // Status 0 is success, 126 and 127 count as refused whatever was said on standard error, and
    // other codes count as failed. A failure shows the helper's own words if there are any: status
    // 1 brings its complaint, while status 2 came without one and shows the number.
    const Case cases[] = {
        {0, "", SessionText::grantDoneText, "", false},
        {126, "", SessionText::grantRefusedText, "", true},
        {127, "Not authorized", SessionText::grantRefusedText, "", true},
        {1, "udevadm: <b>no</b> such device", SessionText::grantFailedText,
         "udevadm: <b>no</b> such device", true},
        // Without a word from the helper, its exit status.
        {2, "", SessionText::grantFailedText,
         std::string(sessionText(SessionText::grantExitStatusText, AppLanguage::german)) + " 2",
         true},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A folder for each case keeps one run's script and log from being mistaken for another's.
        const fs::path folder = home_.root() / ("bin" + std::to_string(index++));
        standInPkexec(folder, c.status, c.complaint);
        // PATH has to be set before the dialog is built, since the button is offered only if a
        // pkexec is found. The folder comes first so that its script wins over an installed one.
        test::ScopedVariable path("PATH", folder.string() + ":/usr/bin:/bin");
        GrantAccessDialog dialog("Grant Access", "sudo usermod -aG input ada", AppLanguage::german);
        QPushButton* grant = dialog.grantNowButton();
        ASSERT_NE(grant, nullptr);
        EXPECT_EQ(grant->text(), qtText(SessionText::grantNowTitle, AppLanguage::german));
        QTest::mouseClick(grant, Qt::LeftButton);
        EXPECT_FALSE(grant->isEnabled()) << "one authorization at a time";
        const QString expected = qtText(c.says, AppLanguage::german);
        // The helper runs as a separate process, so its outcome arrives later and has to be waited
        // for.
        ASSERT_TRUE(test::waitFor([&] {
            return dialog.grantStatus()->text().startsWith(expected);
        })) << c.status
            << ": " << dialog.grantStatus()->text().toStdString();
        if (!c.detail.empty()) {
            EXPECT_EQ(dialog.grantStatus()->text(),
                      expected + " " + QString::fromStdString(c.detail));
            // The words come from another program and may contain "<b>", which must appear as
            // typed instead of turning into bold text.
            EXPECT_EQ(dialog.grantStatus()->textFormat(), Qt::PlainText);
        }
        // After a refusal or a failure the user may try again; after success there is nothing left
        // to grant.
        EXPECT_EQ(grant->isEnabled(), c.buttonStaysUsable) << c.status;
        // pkexec was asked to run the helper itself, with nothing else.
        const std::string ran = test::readFile(folder / "pkexec.log");
        // Taking the parent folder of the logged line and putting the expected name and line end
        // back must give the same line. An extra argument after the helper's path would break the
        // equality.
        EXPECT_EQ(ran, fs::path(ran).parent_path().string() + "/clatterly-grant-input-access\n");
        // The last character is the line end from echo and is not part of the path.
        EXPECT_TRUE(fs::exists(ran.substr(0, ran.size() - 1)));
    }
}

TEST_F(GrantAccessDialogTest, WithoutPkexecOnlyTheGroupCommandIsOffered) {
    const fs::path empty = home_.root() / "empty";
    fs::create_directories(empty);
    // PATH names one empty folder, so even an installed pkexec cannot be found and the dialog
    // falls back to the command to copy.
    test::ScopedVariable path("PATH", empty.string());
    GrantAccessDialog dialog("Grant Access", "sudo usermod -aG input ada", AppLanguage::english);
    EXPECT_EQ(dialog.grantNowButton(), nullptr);
    EXPECT_EQ(dialog.findChild<QLabel*>("oneStepGrantExplanation"), nullptr);
    EXPECT_EQ(dialog.commandField()->text(), "sudo usermod -aG input ada");
}

TEST_F(GrantAccessDialogTest, EveryTextIsInTheChosenLanguage) {
    // Nothing is clicked here, so the script does not run; it is there to make the button and its
    // explanation appear, so that their texts are compared too.
    test::ScopedVariable path("PATH",
                              standInPkexec(home_.root() / "bin", 0).string() + ":/usr/bin:/bin");
    const std::string command = "sudo usermod -aG input ada";
    // Builds a fresh dialog for a language and collects its texts. The title is passed in by the
    // caller of the dialog, so it is looked up here, with the language's enum value as the index
    // into the translations.
    const auto shown = [&](AppLanguage language) {
        const std::string_view title =
            translations(TextKey::grantAccessTitle)[static_cast<size_t>(language)];
        GrantAccessDialog dialog(QString::fromUtf8(title.data(), qsizetype(title.size())),
                                 QString::fromStdString(command), language);
        EXPECT_NE(dialog.grantNowButton(), nullptr);
        return test::visibleTexts(dialog);
    };
    const test::ShownTexts english = shown(AppLanguage::english);
    EXPECT_EQ(english.at(" title"), "Grant Access");
    for (AppLanguage language : allAppLanguages) {
        if (language != AppLanguage::english) {
            // The command is the same in every language and is named as such; other texts that
            // still match the English ones would be listed and fail the test.
            EXPECT_EQ(test::EnglishLeftovers(language, {command}).find(english, shown(language)),
                      std::vector<std::string>())
                << rawValue(language);
        }
    }
}

}  // namespace
}  // namespace clatterly
