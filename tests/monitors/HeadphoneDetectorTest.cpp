/*
 * Drives the headphone detector against a fake audio system and checks when it switches the app's
 * enabled state. A test describes its devices with device(), passes them to the fixture's start,
 * then raises either a device event on the fake or a notification on the shared center. Device
 * events go through the manual dispatcher, so they have no effect until the test drains it, while
 * a posted notification has done its work by the time post returns. Outcomes are read from the app
 * state, the count of state notifications and the captured log.
 */
#include "monitors/HeadphoneDetector.h"

#include "base/Log.h"
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "monitors/AudioDeviceManager.h"
#include "settings/SettingsEngine.h"
#include "support/FakeAudioSystem.h"
#include "support/SettingsWorld.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace clatterly::test {
namespace {

// The first string is built from the id, so id 11 gives "sink.11" and devices in one list need
// different ids. A jack of nullopt means the device reports no jack state at all, which is not the
// same as false, a jack with nothing plugged in.
FakeDevice device(const std::string& name, AudioDeviceID id,
                  TransportType transport = TransportType::Unknown,
                  std::optional<bool> jack = std::nullopt) {
    FakeDevice result = FakeAudioSystem::makeDevice("sink." + std::to_string(id), name, id);
    result.transport = transport;
    result.jackConnected = jack;
    return result;
}

// The order of the members matters, as they are destroyed in reverse: the detector goes first,
// then the device manager, and only later the fake audio system, the settings world and the
// dispatcher that both were given by reference.
class HeadphoneDetectorTest : public ::testing::Test {
  protected:
    static constexpr AudioDeviceID kBuiltIn = 10;

    // Counts the state notifications. A plain appState.setEnabled in a test does not raise the
    // count, so posts shows the switches that follow from the detector or the settings.
    HeadphoneDetectorTest() {
        appStatePosts = ScopedObserver(
            center, center.addObserver(SettingsEngine::appStateDidChange, [this] { ++posts; }));
    }

    // Lists the devices as the server would and starts the detector.
    void start(std::vector<FakeDevice> list) {
        // The list has to be in place before the two objects are built, because startMonitoring
        // already looks at the devices.
        audio.setDevices(std::move(list));
        // A test that calls start twice resets the detector first. This assignment destroys the
        // old manager, to which an old detector would still hold a reference.
        devices = std::make_unique<AudioDeviceManager>(audio, dispatcher, center);
        detector = std::make_unique<HeadphoneDetector>(audio, *devices, dispatcher, center,
                                                       settings, appState);
        // With the option on, the first check runs inside this call and may post, which is why
        // several tests set posts back to 0 afterwards.
        detector->startMonitoring();
    }

    // The order counts: the fake's list first, then the manager's view of it, and the notification
    // last, so that the detector's check meets the new devices.
    void changeDevices(std::vector<FakeDevice> list) {
        audio.setDevices(std::move(list));
        devices->refreshDevices();
        center.post(SettingsEngine::audioDeviceListDidChange);
    }

    // Writes the stored value without going through the settings manager, so the option can be in
    // place before a detector exists and storing it does not itself switch the state.
    void storeAutoEnable(bool on) { store.setBool("autoEnableOnHeadphone", on); }

    LogCapture logs;
    TempHome home;
    ManualDispatcher dispatcher;
    SettingsWorld world{dispatcher, home.configDir() / "settings.json"};
    // These references point into world, which therefore has to be declared above them.
    NotificationCenter& center = world.center;
    SettingsStore& store = world.store;
    AppStateManager& appState = world.appState;
    SettingsManager& settings = world.settings;
    FakeAudioSystem audio;
    std::unique_ptr<AudioDeviceManager> devices;
    std::unique_ptr<HeadphoneDetector> detector;
    ScopedObserver appStatePosts;
    int posts = 0;
};

TEST_F(HeadphoneDetectorTest, ChecksBluetoothNamesAndTheBuiltInJack) {
    struct Case {
        const char* what;
        std::vector<FakeDevice> devices;
        bool bluetooth;
        bool wired;
    };
    // Bluetooth counts by transport alone, whatever the name, while a wired headphone needs either
    // a matching name in any letter case or a plugged jack on a built-in device. The same jack
    // value of true gives wired for id 10, which is built in, and nothing for the dock with id 11.
    const Case cases[] = {
        {"nothing", {device("Speakers", 10, TransportType::BuiltIn, false)}, false, false},
        {"a Bluetooth speaker counts",
         {device("Speakers", 10), device("Party Box", 11, TransportType::Bluetooth)},
         true,
         false},
        {"a Bluetooth device with id 0 is skipped",
         {FakeDevice(device("Buds", 0, TransportType::Bluetooth))},
         false,
         false},
        {"name in capitals", {device("USB HEADPHONES", 11)}, false, true},
        {"name in small letters", {device("my headphone amp", 11)}, false, true},
        {"Chinese name", {device("USB 耳机", 11)}, false, true},
        {"built-in jack plugged",
         {device("Speakers", 10, TransportType::BuiltIn, true)},
         false,
         true},
        {"a jack on a device that is not built in",
         {device("Dock", 11, TransportType::Unknown, true)},
         false,
         false},
    };
    // Starts with no devices. The rows then swap the list without posting a notification, as both
    // checks work out their answer when called.
    start({});
    for (const auto& c : cases) {
        audio.setDevices(c.devices);
        devices->refreshDevices();
        EXPECT_EQ(detector->isBluetoothAudioConnected(), c.bluetooth) << c.what;
        EXPECT_EQ(detector->isWiredHeadphoneConnected(), c.wired) << c.what;
    }
}

TEST_F(HeadphoneDetectorTest, StartupCheckSetsTheStateOnlyWhenTheOptionIsOn) {
    storeAutoEnable(false);
    start({device("Speakers", kBuiltIn, TransportType::BuiltIn, false)});
    // The state of a fresh world is enabled, so the switch-off in the second half is a real change
    // and accounts for the single post.
    EXPECT_TRUE(appState.isEnabled());
    EXPECT_EQ(posts, 0);
    EXPECT_TRUE(logs.contains("HeadphoneDetector: Started monitoring for headphones"));

    // On, with no headphones at launch: switched off although the user had it on.
    detector.reset();
    storeAutoEnable(true);
    start({device("Speakers", kBuiltIn, TransportType::BuiltIn, false)});
    EXPECT_FALSE(appState.isEnabled());
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(logs.contains("HeadphoneDetector: Initial check - headphone connected: false"));
}

TEST_F(HeadphoneDetectorTest, JackEventsOfTheBuiltInOutputSwitchOnOnce) {
    storeAutoEnable(true);
    start({device("Speakers", kBuiltIn, TransportType::BuiltIn, false), device("HDMI", 11)});
    EXPECT_EQ(detector->defaultDeviceID(), kBuiltIn);
    EXPECT_TRUE(logs.contains("HeadphoneDetector: Jack listener added for device 10"));
    ASSERT_FALSE(appState.isEnabled());
    // Drops the post made by the startup check, which found no headphone and switched the state
    // off.
    posts = 0;

    // Changing the fake device raises no event by itself, so the test fires one separately.
    audio.updateDevice(kBuiltIn, [](FakeDevice& d) { d.jackConnected = true; });
    audio.fireDeviceChanged(11);  // another device: nothing to do
    // A result of 0 shows that the event for device 11 queued no work, although the built-in jack
    // already reads as plugged.
    EXPECT_EQ(dispatcher.drain(), 0u);
    audio.fireDeviceChanged(kBuiltIn);
    dispatcher.drain();
    EXPECT_TRUE(appState.isEnabled());
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(logs.contains("HeadphoneDetector: Headphone connected, enabling Clatterly"));
    EXPECT_TRUE(logs.contains("HeadphoneDetector: Wired headphone detected via jack on Speakers"));

    // The jack is still plugged and the state already on, so a repeated event must not post again:
    // posts stays 1 here and reaches 2 at the unplugging below.
    audio.fireDeviceChanged(kBuiltIn);
    dispatcher.drain();
    EXPECT_EQ(posts, 1);

    audio.updateDevice(kBuiltIn, [](FakeDevice& d) { d.jackConnected = false; });
    audio.fireDeviceChanged(kBuiltIn);
    dispatcher.drain();
    EXPECT_FALSE(appState.isEnabled());
    EXPECT_EQ(posts, 2);
    EXPECT_TRUE(logs.contains("HeadphoneDetector: Headphone disconnected, disabling Clatterly"));
}

TEST_F(HeadphoneDetectorTest, DeviceListChangesFollowTheOptionAndTheCurrentState) {
    storeAutoEnable(true);
    // This output reports no jack, so names and transports alone decide in this test.
    start({device("Speakers", kBuiltIn)});
    posts = 0;

    changeDevices({device("Speakers", kBuiltIn), device("Headphones", 11)});
    EXPECT_TRUE(appState.isEnabled());
    EXPECT_EQ(posts, 1);

    // Unplugging while the user has switched it off already posts nothing.
    appState.setEnabled(false);
    changeDevices({device("Speakers", kBuiltIn)});
    EXPECT_EQ(posts, 1);

    // With the option off, plugging and unplugging never change the state.
    settings.setAutoEnableOnHeadphone(false);
    // Restarts the count so that it covers just the two list changes made with the option off.
    posts = 0;
    changeDevices({device("Speakers", kBuiltIn), device("Headphones", 11)});
    changeDevices({device("Speakers", kBuiltIn)});
    EXPECT_FALSE(appState.isEnabled());
    EXPECT_EQ(posts, 0);

    // Switching the option on asks the detector's two checks.
    changeDevices({device("Speakers", kBuiltIn), device("Buds", 12, TransportType::Bluetooth)});
    // The buds were connected while the option was off and left the state off, so the switch to on
    // can come only from this call.
    settings.setAutoEnableOnHeadphone(true);
    EXPECT_TRUE(appState.isEnabled());
}

TEST_F(HeadphoneDetectorTest, SwitchingTheOptionOnFollowsTheHeadphonesAtOnce) {
    std::vector<std::string> posted;
    std::vector<ScopedObserver> recorders;
    // The recorders keep the names in the order they were posted, which a counter could not show.
    // The lambda copies the pointer name, as the loop variable is gone when a notification
    // arrives.
    for (const char* name :
         {SettingsEngine::settingsDidChange, SettingsEngine::appStateDidChange}) {
        recorders.emplace_back(
            center, center.addObserver(name, [&posted, name] { posted.emplace_back(name); }));
    }
    start({device("Speakers", kBuiltIn)});

    settings.setAutoEnableOnHeadphone(true);  // nothing connected: the system turns off
    EXPECT_FALSE(appState.isEnabled());
    EXPECT_EQ(posted, (std::vector<std::string>{"settingsDidChange", "appStateDidChange"}));

    // Other settings post the same name; only switching the option on decides.
    appState.setEnabled(true);
    posted.clear();
    // The option is on, the state is on and no headphone is connected. If this setting also ran
    // the headphone check, the state would go off.
    settings.setDisableModifierKeys(true);
    EXPECT_TRUE(appState.isEnabled());
    EXPECT_EQ(posted, std::vector<std::string>{"settingsDidChange"});

    posted.clear();
    appState.setEnabled(false);
    settings.setAutoEnableOnHeadphone(false);  // switching off leaves the state alone
    EXPECT_FALSE(appState.isEnabled());
    EXPECT_EQ(posted, std::vector<std::string>{"settingsDidChange"});

    changeDevices({device("Speakers", kBuiltIn), device("Headphones", 11)});
    settings.setAutoEnableOnHeadphone(true);
    EXPECT_TRUE(appState.isEnabled());
}

TEST_F(HeadphoneDetectorTest, DefaultDeviceChangeMovesTheJackListener) {
    storeAutoEnable(true);
    start({device("Speakers", kBuiltIn, TransportType::BuiltIn, false)});
    // Taken while the detector listens to device 10. An equal count after the move to id 30 means
    // the old listener was removed and not just joined by a new one.
    const size_t listeners = audio.listenerCount();
    EXPECT_EQ(detector->defaultDeviceID(), kBuiltIn);

    // The built-in output comes back under another id, its jack plugged.
    audio.setDevices({device("Speakers", 30, TransportType::BuiltIn, true)});
    devices->refreshDevices();
    center.post(SettingsEngine::systemDefaultAudioDeviceDidChange);
    EXPECT_EQ(detector->defaultDeviceID(), 30u);
    EXPECT_EQ(audio.listenerCount(), listeners);
    // The default change also repeats the headphone check: the new device's jack is plugged, so
    // the state goes on without a jack event.
    EXPECT_TRUE(appState.isEnabled());

    audio.updateDevice(30, [](FakeDevice& d) { d.jackConnected = false; });
    audio.fireDeviceChanged(kBuiltIn);  // the old id is no longer listened to
    EXPECT_EQ(dispatcher.drain(), 0u);
    audio.fireDeviceChanged(30);
    dispatcher.drain();
    EXPECT_FALSE(appState.isEnabled());
}

TEST_F(HeadphoneDetectorTest, NoListenerWithoutJackSenseAndNoneAfterDestruction) {
    const size_t before = audio.listenerCount();
    // No jack state is given, so the detector still records the default device but has nothing to
    // listen for.
    start({device("Speakers", kBuiltIn, TransportType::BuiltIn)});
    EXPECT_EQ(detector->defaultDeviceID(), kBuiltIn);
    EXPECT_EQ(audio.listenerCount(), before);

    detector.reset();
    start({device("Speakers", kBuiltIn, TransportType::BuiltIn, false)});
    EXPECT_EQ(audio.listenerCount(), before + 1);
    // Destroying the detector is enough to remove its listener; no separate stop call is needed.
    detector.reset();
    EXPECT_EQ(audio.listenerCount(), before);
}

}  // namespace
}  // namespace clatterly::test
