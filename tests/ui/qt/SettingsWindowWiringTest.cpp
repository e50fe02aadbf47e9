#include "app/AppContext.h"
#include "app/SettingsWindowWiring.h"

#include "base/ManualDispatcher.h"
#include "settings/SettingsEngine.h"
#include "support/FakeAudioSystem.h"
#include "support/FakeInputSource.h"
#include "support/HttpTestServer.h"
#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"
#include "support/WidgetApplication.h"
#include "ui/qt/SettingsWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace clatterly {
namespace {

namespace fs = std::filesystem;
using test::FakeAudioSystem;
using test::FakeInputSource;

// Both queries answer inside the call itself, with no players and nothing playing, so no callback
// stays pending when the test ends.
class NoMediaPlayers final : public MediaPlayers {
  public:
    void runningPlayers(const std::vector<std::string>&,
                        std::function<void(std::vector<std::string>)> done) override {
        done({});
    }
    void isAnyPlaying(const std::vector<std::string>&, std::function<void(bool)> done) override {
        done(false);
    }
};

class NoSleepWake final : public SleepWakeSource {
  public:
    // Both handlers are dropped, so no sleep or wake event can reach the context during the test.
    void setHandlers(std::function<void()>, std::function<void()>) override {}
};

class NoNotifier final : public UserNotifier {
  public:
    void requestAuthorization(std::function<void(bool, std::string)> done) override {
        // Permission is granted at once with an empty text, and deliver below likewise finishes
        // before it returns.
        done(true, {});
    }
    void deliver(const std::string&, const std::string&,
                 std::function<void(std::string)> done) override {
        done({});
    }
    void removeAllDelivered() override {}
};

class NoWorkspace final : public Workspace {
  public:
    void revealFolder(const fs::path&) override {}
    void openURL(const std::string&) override {}
};

class NoLoginItem final : public LoginItem {
  public:
    Status setEnabled(bool) override { return {}; }
};

// The window as the application builds it: the composition root on a fake sound server
// with one device, the catalogue from CLATTERLY_SITE_URL.
TEST(SettingsWiringTest, TheApplicationsWindowReadsTheRealManagersAndTheSiteFromTheEnvironment) {
    test::ensureWidgetApplication();
    test::TempHome home;
    test::HttpTestServer server;
    const char* const id = "A1A1A1A1-0000-4000-8000-000000000001";
    // The subtitle expected further down comes from this entry: brand "B", author "A", and 1048576
    // bytes, which is 1024 * 1024 and so reads "1.0 MB".
    server.setRoute(
        "/soundpacks/manifest.json",
        {200,
         nlohmann::json{
             {"version", "1"},
             {"lastUpdated", "x"},
             {"soundpacks",
              {{"mouse",
                {{{"id", id},
                  {"metadata",
                   {{"name", "Clicker"}, {"brand", "B"}, {"author", "A"}, {"supportsKeyUp", true}}},
                  {"content", {{"path", "p"}}},
                  {"download", {{"url", server.baseURL() + "/c.zip"}, {"size", 1048576}}},
                  {"license", {{"type", "CC0"}, {"url", "u"}}}}}}}}}
             .dump()});
    // The address is given with a trailing slash, and the request must still arrive at the route
    // /soundpacks/manifest.json.
    setenv("CLATTERLY_SITE_URL", (server.baseURL() + "/").c_str(), 1);

    ManualDispatcher dispatcher;
    auto audio = std::make_unique<FakeAudioSystem>();
    audio->addDevice(FakeAudioSystem::makeDevice("sink.speakers", "Speakers", 10));
    audio->setDefaultOutputDevice(10);
    AppPorts ports;
    ports.audioSystem = std::move(audio);
    ports.inputSource = std::make_unique<FakeInputSource>();
    ports.userNotifier = std::make_unique<NoNotifier>();
    ports.mediaPlayers = std::make_unique<NoMediaPlayers>();
    ports.sleepWakeSource = std::make_unique<NoSleepWake>();
    ports.workspace = std::make_unique<NoWorkspace>();
    ports.loginItem = std::make_unique<NoLoginItem>();
    AppContext context(dispatcher, std::move(ports), home.configDir() / "settings.json",
                       test::locationsBelow(home.root() / "packs"));
    // The volume is stored under the device's name "sink.speakers", not its number 10. The slider
    // is expected to show this 0.25 as position 2.
    context.settings().setVolumeForDevice(0.25f, "sink.speakers");

    // Declared outside the inner block because the import callback holds a reference to it and
    // lives with the controller.
    std::vector<fs::path> imported;
    {
        // The block ends the controller and its window before the context they were built from
        // goes away.
        SettingsWindowController controller(makeSettingsWindowServices(
            context, [&](const fs::path& file) { imported.push_back(file); }));
        controller.openSettings();
        SettingsWindow& window = *controller.window();

        window.selectTab(SettingsTab::sound);
        QApplication::processEvents();
        auto* devices = window.findChild<QComboBox*>("outputDevicePicker");
        ASSERT_NE(devices, nullptr);
        // One device gives two rows: "Speakers" is at index 1, after another row at index 0.
        ASSERT_EQ(devices->count(), 2);
        EXPECT_EQ(devices->itemText(1), "Speakers");
        EXPECT_EQ(window.findChild<QSlider*>("volumeSlider")->value(), 2);

        window.selectTab(SettingsTab::soundpacks);
        // The catalogue arrives over HTTP, so its label exists only after the event loop has run
        // for a while. The assertion also guards the next lookup, which dereferences the pointer.
        ASSERT_TRUE(test::waitFor([&] {
            return window.findChild<QLabel*>(QString("entry-") + id + "Subtitle") != nullptr;
        }));
        EXPECT_EQ(window.findChild<QLabel*>(QString("entry-") + id + "Subtitle")->text(),
                  "B · by A · 1.0 MB");

        // Each page's object name must be the tab's raw value followed by "Page".
        for (SettingsTab tab : allSettingsTabs) {
            window.selectTab(tab);
            QApplication::processEvents();
            EXPECT_EQ(window.page()->objectName().toStdString(),
                      std::string(rawValue(tab)) + "Page");
        }
    }
    unsetenv("CLATTERLY_SITE_URL");
}

}  // namespace
}  // namespace clatterly
