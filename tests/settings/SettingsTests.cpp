#include "base/Log.h"
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "base/StdoutChannel.h"
#include "platform/HeadphoneStatus.h"
#include "platform/LoginItem.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

namespace clatterly {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FakeLoginItem final : public LoginItem {
  public:
    std::string failure;
    std::vector<bool> calls;
    std::string setEnabled(bool enabled) override {
        calls.push_back(enabled);
        return failure;
    }
};

class FakeHeadphones final : public HeadphoneStatus {
  public:
    bool bluetooth = false;
    bool wired = false;
    bool isBluetoothAudioConnected() override { return bluetooth; }
    bool isWiredHeadphoneConnected() override { return wired; }
};

// A settings manager over a store in a temporary home, recording every notification.
class SettingsFixture : public ::testing::Test {
  protected:
    SettingsFixture() {
        for (const char* name :
             {SettingsEngine::settingsDidChange, SettingsEngine::appStateDidChange,
              SettingsEngine::volumeDidChange, SettingsEngine::audioDeviceDidChange,
              SettingsEngine::mouseSoundDidChange}) {
            center.addObserver(name, [this, name] { posted.emplace_back(name); });
        }
        settings.setHeadphoneStatus(&headphones);
    }

    SettingsStore& reloadStore() {
        store->flush();
        store = std::make_unique<SettingsStore>(SettingsStore::defaultFile());
        return *store;
    }

    test::TempHome home;
    ManualDispatcher dispatcher;
    NotificationCenter center{dispatcher};
    std::unique_ptr<SettingsStore> store =
        std::make_unique<SettingsStore>(SettingsStore::defaultFile());
    AppStateManager appState;
    FakeLoginItem loginItem;
    FakeHeadphones headphones;
    SettingsManager settings{*store, center, appState, loginItem};
    std::vector<std::string> posted;
};

TEST_F(SettingsFixture, AFreshStoreReadsTheDefaults) {
    EXPECT_FALSE(settings.openAtLogin());
    EXPECT_FALSE(settings.disableModifierKeys());
    EXPECT_FALSE(settings.ignoreRapidKeyEvents());
    EXPECT_FALSE(settings.autoMuteOnMusicPlayback());
    EXPECT_FALSE(settings.mouseSoundEnabled());
    EXPECT_FALSE(settings.autoEnableOnHeadphone());
    EXPECT_TRUE(settings.cutPreviousKeySound());
    EXPECT_EQ(settings.idleTimeoutSeconds(), 10.0);
    EXPECT_EQ(settings.audioBufferSize(), 256u);
    EXPECT_EQ(settings.pitchVariation(), 0.0f);
    EXPECT_FALSE(settings.selectedAudioDeviceUID());
    EXPECT_TRUE(settings.perDeviceVolume().empty());
    EXPECT_EQ(settings.volumeForDevice("anything"), 0.5f);
    EXPECT_TRUE(AppStateManager().isEnabled());
    EXPECT_FALSE(fs::exists(SettingsStore::defaultFile()));  // reading writes nothing
}

TEST_F(SettingsFixture, SettersPersistAndPostTheirNotification) {
    settings.setIdleTimeoutSeconds(30);
    settings.setAudioBufferSize(64);
    settings.setPitchVariation(2.5f);
    settings.setMouseSoundEnabled(true);
    settings.setSelectedAudioDeviceUID("sink.A");
    EXPECT_EQ(posted, (std::vector<std::string>{"settingsDidChange", "settingsDidChange",
                                                "settingsDidChange", "mouseSoundDidChange",
                                                "audioDeviceDidChange"}));

    SettingsManager reloaded(reloadStore(), center, appState, loginItem);
    EXPECT_EQ(reloaded.idleTimeoutSeconds(), 30.0);
    EXPECT_EQ(reloaded.audioBufferSize(), 64u);
    EXPECT_EQ(reloaded.pitchVariation(), 2.5f);
    EXPECT_TRUE(reloaded.mouseSoundEnabled());
    EXPECT_EQ(reloaded.selectedAudioDeviceUID(), "sink.A");

    // Choosing the system default removes the key and still announces the change.
    posted.clear();
    reloaded.setSelectedAudioDeviceUID(std::nullopt);
    EXPECT_FALSE(store->contains("selectedAudioDeviceUID"));
    EXPECT_EQ(posted, (std::vector<std::string>{"audioDeviceDidChange"}));
}

TEST_F(SettingsFixture, DeviceVolumesAreClampedAndAnnounced) {
    settings.setVolumeForDevice(1.7f, "sink.A");
    settings.setVolumeForDevice(-0.2f, "sink.B");
    settings.setVolumeForDevice(0.25f, "default");
    EXPECT_EQ(settings.volumeForDevice("sink.A"), 1.0f);
    EXPECT_EQ(settings.volumeForDevice("sink.B"), 0.0f);
    EXPECT_EQ(settings.volumeForDevice("default"), 0.25f);
    EXPECT_EQ(settings.volumeForDevice("sink.C"), 0.5f);
    EXPECT_EQ(posted, std::vector<std::string>(3, "volumeDidChange"));
}

TEST_F(SettingsFixture, OneUnreadableVolumeMakesTheWholeDictionaryUnreadable) {
    store->setObject("perDeviceVolume", json{{"sink.A", 0.8}, {"sink.B", "loud"}});
    EXPECT_TRUE(settings.perDeviceVolume().empty());
    EXPECT_EQ(settings.volumeForDevice("sink.A"), 0.5f);

    settings.setVolumeForDevice(0.3f, "sink.C");
    EXPECT_EQ(*store->object("perDeviceVolume"), json({{"sink.C", 0.30000001192092896}}));

    store->setObject("perDeviceVolume", "not a dictionary");
    EXPECT_TRUE(settings.perDeviceVolume().empty());
}

TEST_F(SettingsFixture, TogglesFlipStoreAndAnnounceEvenWhenTheLoginItemFails) {
    StdoutCapture out;
    loginItem.failure = "permission denied";
    EXPECT_TRUE(settings.toggleOpenAtLogin());
    EXPECT_TRUE(settings.openAtLogin());
    EXPECT_EQ(loginItem.calls, std::vector<bool>{true});
    EXPECT_EQ(out.lines(),
              std::vector<std::string>{"Failed to enable login item: permission denied"});
    EXPECT_EQ(posted, std::vector<std::string>{"settingsDidChange"});

    settings.setOpenAtLogin(false);
    EXPECT_EQ(out.lines().back(), "Failed to disable login item: permission denied");

    EXPECT_TRUE(settings.toggleDisableModifierKeys());
    EXPECT_TRUE(settings.toggleIgnoreRapidKeyEvents());
    EXPECT_TRUE(settings.toggleAutoMuteOnMusicPlayback());
    EXPECT_FALSE(settings.toggleAutoMuteOnMusicPlayback());
    EXPECT_TRUE(settings.disableModifierKeys());
    EXPECT_FALSE(settings.autoMuteOnMusicPlayback());
}

TEST_F(SettingsFixture, AutoEnableOnHeadphoneFollowsTheHeadphonesWhenSwitchedOn) {
    settings.setAutoEnableOnHeadphone(true);  // nothing connected: the system turns off
    EXPECT_FALSE(appState.isEnabled());
    EXPECT_EQ(posted, (std::vector<std::string>{"settingsDidChange", "appStateDidChange"}));

    posted.clear();
    settings.setAutoEnableOnHeadphone(false);  // switching off leaves the state alone
    EXPECT_FALSE(appState.isEnabled());
    EXPECT_EQ(posted, std::vector<std::string>{"settingsDidChange"});

    headphones.wired = true;
    settings.setAutoEnableOnHeadphone(true);
    EXPECT_TRUE(appState.isEnabled());
}

TEST_F(SettingsFixture, ValuesOfTheWrongKindAreCoercedConsistently) {
    store->setObject("cutPreviousKeySound", "no");
    EXPECT_TRUE(settings.cutPreviousKeySound());  // only a real boolean counts here
    store->setObject("cutPreviousKeySound", false);
    EXPECT_FALSE(settings.cutPreviousKeySound());

    store->setObject("audioBufferSize", 4294967296LL);
    EXPECT_EQ(settings.audioBufferSize(), 256u);
    store->setObject("audioBufferSize", -64);
    EXPECT_EQ(settings.audioBufferSize(), 256u);
    store->setObject("audioBufferSize", "128");
    EXPECT_EQ(settings.audioBufferSize(), 128u);

    store->setObject("idleTimeoutSeconds", 0);
    EXPECT_EQ(settings.idleTimeoutSeconds(), 0.0);

    struct Case {
        json value;
        bool asBool;
        int64_t asInteger;
        double asDouble;
        std::optional<std::string> asString;
    };
    const Case cases[] = {
        {true, true, 1, 1, "1"},
        {0, false, 0, 0, "0"},
        {2.75, true, 2, 2.75, "2.75"},
        {"YES", true, 0, 0, "YES"},
        {"true", true, 0, 0, "true"},
        {"  -007", true, -7, -7, "  -007"},
        {"0", false, 0, 0, "0"},
        {"no", false, 0, 0, "no"},
        {"12.5x", true, 12, 12.5, "12.5x"},
        {json::array({1}), false, 0, 0, std::nullopt},
        {nullptr, false, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(SettingsStore::coerceBool(c.value), c.asBool);
        EXPECT_EQ(SettingsStore::coerceInteger(c.value), c.asInteger);
        EXPECT_EQ(SettingsStore::coerceDouble(c.value), c.asDouble);
        EXPECT_EQ(SettingsStore::coerceString(c.value), c.asString);
    }
}

TEST_F(SettingsFixture, ACorruptFileIsKeptAsideAndTheStoreStillWorks) {
    test::writeFile(SettingsStore::defaultFile(), "{\"openAtLogin\": tru");
    LogCapture log;
    SettingsStore& fresh = reloadStore();
    EXPECT_FALSE(fresh.contains("openAtLogin"));
    ASSERT_EQ(log.texts(LogLevel::Error).size(), 1u);

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(home.configDir())) {
        if (entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::readFile(aside[0]), "{\"openAtLogin\": tru");

    fresh.setBool("openAtLogin", true);
    EXPECT_TRUE(reloadStore().boolValue("openAtLogin"));
}

TEST_F(SettingsFixture, AProcessKilledWhileWritingLeavesALoadableFile) {
    for (int round = 0; round < 3; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SettingsStore writer(SettingsStore::defaultFile());
            for (int64_t i = 0;; ++i) {
                writer.setInteger("counter", i);
                writer.setString("padding", std::string(static_cast<size_t>(i % 4096), 'x'));
            }
        }
        usleep(100000 + round * 37000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        LogCapture log;
        SettingsStore loaded(SettingsStore::defaultFile());
        EXPECT_TRUE(log.texts(LogLevel::Error).empty()) << "round " << round;
        EXPECT_TRUE(loaded.contains("counter")) << "round " << round;
    }
}

}  // namespace
}  // namespace clatterly
