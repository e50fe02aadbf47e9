#include "ui/AppUpdater.h"

#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "platform/PackageVersionSource.h"
#include "platform/TerminalLauncher.h"
#include "settings/SettingsStore.h"
#include "support/EnglishLeftovers.h"
#include "support/TempHome.h"
#include "ui/LocalizationManager.h"
#include "ui/MenuBarControlling.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace clatterly {
namespace {

// Keeps the alerts in the order they were shown, so back() is the latest one.
struct RecordingAlerts final : UpdateAlertPresenting {
    void present(const UpdateAlert& alert) override { shown.push_back(alert); }
    std::vector<UpdateAlert> shown;
};

// The command is recorded before the result is given, so commands also holds attempts for which no
// terminal was available.
struct FakeTerminal final : TerminalLauncher {
    bool runInTerminal(const std::string& command) override {
        commands.push_back(command);
        return available;
    }
    bool available = true;
    std::vector<std::string> commands;
};

struct FakeMenu final : MenuBarControlling {
    void updateEnabledState(bool) override {}
    void setNeedsAuthorization(bool) override {}
    void setHasUpdate(bool value) override { hasUpdate = value; }
    void showImportFailure(const std::string&) override {}
    // Empty means that setHasUpdate() was not called since the last reset, which false could not
    // tell apart from a call with false.
    std::optional<bool> hasUpdate;
};

struct FakeVersions final : PackageVersionSource {
    std::variant<PackageVersions, std::string> query() override {
        ++queries;
        return answer;
    }
    // Either the installed and the offered version, in this order, or a text that says why they
    // could not be learnt.
    std::variant<PackageVersions, std::string> answer = PackageVersions{"0.1.0", "0.1.0"};
    int queries = 0;
};

class AppUpdaterTest : public ::testing::Test {
  protected:
    // Builds the updater at the first call and returns the same one afterwards. After
    // updater_.reset() another call would build a new one, so a test that ends the updater must
    // not call this again.
    AppUpdater& updater() {
        if (!updater_) {
            // The menu is handed over as a function and not as a pointer, so a test can make it
            // disappear after the updater was built by setting menuAlive_ to false.
            updater_ = std::make_unique<AppUpdater>(
                dispatcher_, localization_, alerts_, terminal_,
                [this]() -> MenuBarControlling* { return menuAlive_ ? &menu_ : nullptr; },
                versions_, "sudo apt update && sudo apt install --only-upgrade clatterly");
        }
        return *updater_;
    }

    test::TempHome home_;
    ManualDispatcher dispatcher_;
    NotificationCenter center_{dispatcher_};
    SettingsStore store_{SettingsStore::defaultFile()};
    LocalizationManager localization_{store_, center_, {"en_US"}};
    RecordingAlerts alerts_;
    FakeTerminal terminal_;
    FakeMenu menu_;
    // Shared, so that the test can still change the answer and read the count after the updater
    // got its own handle.
    std::shared_ptr<FakeVersions> versions_ = std::make_shared<FakeVersions>();
    bool menuAlive_ = true;
    // Declared last and so destroyed first, while the objects it was built from are still alive.
    // Keep new members above it.
    std::unique_ptr<AppUpdater> updater_;
};

TEST_F(AppUpdaterTest, ACheckAsksThePackageManagerOffTheMainThreadAndSaysWhatItLearnt) {
    struct Case {
        std::variant<PackageVersions, std::string> answer;
        std::string title;
        std::string message;
        std::optional<bool> hasUpdate;
    };
    // The last column is what the menu flag holds afterwards. 0.1.0 against 0.2.0 sets it to true,
    // equal or missing offers set it to false, and the two failures leave it empty because they
    // must not touch it.
    const std::vector<Case> cases = {
        {PackageVersions{"0.1.0", "0.2.0"}, "Update Available!",
         "A new version of Clatterly is available. Check the menu bar for the update option.",
         true},
        {PackageVersions{"0.1.0", "0.1.0"}, "No Updates Available",
         "You're already running the latest version of Clatterly.", false},
        // Installed, but no archive offers it any more: nothing to upgrade to.
        {PackageVersions{"0.1.0", ""}, "No Updates Available",
         "You're already running the latest version of Clatterly.", false},
        {std::string("installed from source; update with git pull and make run"),
         "Update Check Failed",
         "Unable to check for updates: installed from source; update with git pull and make run",
         std::nullopt},
        {std::string("apt-cache policy did not answer within 10 s"), "Update Check Failed",
         "Unable to check for updates: apt-cache policy did not answer within 10 s", std::nullopt},
    };
    for (const auto& c : cases) {
        versions_->answer = c.answer;
        menu_.hasUpdate.reset();
        alerts_.shown.clear();
        // The same dispatcher counts across all cases, so the test compares with the number before
        // the check and not with 1.
        const size_t utilityBefore = dispatcher_.submittedCount(Queue::Utility);
        updater().checkForUpdates();
        updater().checkForUpdates();  // a second click while it runs adds nothing
        // Nothing may be shown yet: the query is only queued until drain().
        EXPECT_TRUE(alerts_.shown.empty());
        dispatcher_.drain();
        // Two calls, but one piece of work. As the next case gets its own query, the updater must
        // also accept a new check once one has ended, even after a failure.
        EXPECT_EQ(dispatcher_.submittedCount(Queue::Utility), utilityBefore + 1);
        ASSERT_EQ(alerts_.shown.size(), 1u) << c.title;
        EXPECT_EQ(alerts_.shown[0].title, c.title);
        EXPECT_EQ(alerts_.shown[0].message, c.message);
        EXPECT_EQ(menu_.hasUpdate, c.hasUpdate) << c.title;
    }
    // Five cases give five queries, so no second click reached the package manager.
    EXPECT_EQ(versions_->queries, int(cases.size()));
}

TEST_F(AppUpdaterTest, ResultsSetTheMenuFlagAndPickTheirAlert) {
    updater().handleResult(true);
    EXPECT_EQ(menu_.hasUpdate, true);
    EXPECT_EQ(alerts_.shown.back().title, "Update Available!");
    EXPECT_EQ(alerts_.shown.back().message,
              "A new version of Clatterly is available. Check the menu bar for the update "
              "option.");
    EXPECT_EQ(alerts_.shown.back().style, UpdateAlert::Style::informational);

    // A failure leaves the flag alone and warns, with an English prefix in every language.
    localization_.setCurrent(AppLanguage::chinese);
    updater().handleResult(UpdateCheckFailure{"timed out"});
    // Still true from the first result: a check that failed has learnt nothing about updates and
    // may not clear the flag.
    EXPECT_EQ(menu_.hasUpdate, true);
    EXPECT_EQ(alerts_.shown.back().title, localization_.updateCheckFailedTitle());
    EXPECT_EQ(alerts_.shown.back().message, "Unable to check for updates: timed out");
    EXPECT_EQ(alerts_.shown.back().style, UpdateAlert::Style::warning);
    EXPECT_EQ(alerts_.shown.back().buttonTitle, "好");

    // Without a menu controller the alert still shows.
    menuAlive_ = false;
    // Emptied first, so that an empty flag afterwards proves that the menu was not called.
    menu_.hasUpdate.reset();
    updater().handleResult(false);
    EXPECT_FALSE(menu_.hasUpdate);
    // One alert for each of the three results handled in this test.
    EXPECT_EQ(alerts_.shown.size(), 3u);
}

TEST_F(AppUpdaterTest, ACheckStillPendingAtQuitDoesNothing) {
    updater().checkForUpdates();
    // Plays the quit while the query is still queued. drain() then runs work whose updater is
    // gone, and that work must notice this instead of using it.
    updater_.reset();
    dispatcher_.drain();
    EXPECT_TRUE(alerts_.shown.empty());
}

TEST_F(AppUpdaterTest, UpgradeRunsTheCommandInATerminalOrSaysWhyNot) {
    // Hands the command to the terminal. An alert follows only when runInTerminal() returns false.
    updater().copyUpgradeCommand();
    ASSERT_EQ(terminal_.commands.size(), 1u);
    EXPECT_EQ(terminal_.commands[0],
              "sudo apt update && sudo apt install --only-upgrade clatterly");
    EXPECT_TRUE(alerts_.shown.empty());

    terminal_.available = false;
    updater().copyUpgradeCommand();
    ASSERT_EQ(alerts_.shown.size(), 1u);
    EXPECT_EQ(alerts_.shown[0].title, "No terminal found");
    // Without a terminal the alert has to contain the command itself, so that the user can still
    // run it by hand.
    EXPECT_NE(alerts_.shown[0].message.find(updater().upgradeCommand()), std::string::npos);
    EXPECT_EQ(alerts_.shown[0].style, UpdateAlert::Style::warning);
}

TEST_F(AppUpdaterTest, EveryAlertSpeaksTheChosenLanguage) {
    // Without this copyUpgradeCommand() would show no alert, and the fourth of the texts below
    // would be missing.
    terminal_.available = false;
    // Provokes all four alerts in one language and files their texts under names such as "alert 0
    // title". The names do not depend on the language, so two results can be compared place by
    // place.
    const auto alertsIn = [&](AppLanguage language) {
        localization_.setCurrent(language);
        alerts_.shown.clear();
        updater().handleResult(true);
        updater().handleResult(false);
        updater().handleResult(UpdateCheckFailure{"timed out"});
        updater().copyUpgradeCommand();
        test::ShownTexts texts;
        for (size_t i = 0; i < alerts_.shown.size(); ++i) {
            const std::string place = "alert " + std::to_string(i);
            texts[place + " title"] = alerts_.shown[i].title;
            texts[place + " message"] = alerts_.shown[i].message;
            texts[place + " button"] = alerts_.shown[i].buttonTitle;
        }
        return texts;
    };
    const test::ShownTexts english = alertsIn(AppLanguage::english);
    // Four alerts with a title, a message and a button each. A missing alert would otherwise go
    // unnoticed in the comparisons below.
    ASSERT_EQ(english.size(), 12u);
    for (AppLanguage language : allAppLanguages) {
        if (language != AppLanguage::english) {
            // The failure's reason and the shell command are passed as exceptions, since they stay
            // the same in every language.
            const test::EnglishLeftovers leftovers(
                language, {"timed out", std::string(updater().upgradeCommand())});
            EXPECT_EQ(leftovers.find(english, alertsIn(language)), std::vector<std::string>())
                << rawValue(language);
        }
    }
}

}  // namespace
}  // namespace clatterly
