#include "monitors/AudioDeviceManager.h"

#include "base/Log.h"
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "settings/SettingsEngine.h"
#include "support/FakeAudioSystem.h"

#include <gtest/gtest.h>

#include <thread>

namespace clatterly::test {
namespace {

class DeviceManager : public ::testing::Test {
  protected:
    DeviceManager() {
        audio.addDevice(FakeAudioSystem::makeDevice("sink.speakers", "Speakers", 10));
        FakeDevice microphone = FakeAudioSystem::makeDevice("source.mic", "Microphone", 11);
        microphone.info.hasOutputStreams = false;
        audio.addDevice(microphone);
        audio.addDevice(FakeAudioSystem::makeDevice("sink.hdmi", "HDMI", 12));
        observers.emplace_back(center, center.addObserver(SettingsEngine::audioDeviceListDidChange,
                                                          [this] { ++listPosts; }));
        observers.emplace_back(center,
                               center.addObserver(SettingsEngine::systemDefaultAudioDeviceDidChange,
                                                  [this] { ++defaultPosts; }));
    }

    LogCapture logs;
    ManualDispatcher dispatcher;
    NotificationCenter center{dispatcher};
    FakeAudioSystem audio;
    std::vector<ScopedObserver> observers;
    int listPosts = 0;
    int defaultPosts = 0;
};

TEST_F(DeviceManager, CreationListsOutputDevicesInServerOrder) {
    AudioDeviceManager manager(audio, dispatcher, center);
    EXPECT_EQ(
        manager.availableDevices(),
        (std::vector<AudioDevice>{{"sink.speakers", "Speakers", 10}, {"sink.hdmi", "HDMI", 12}}));
    EXPECT_EQ(logs.count("Enumerated 2 audio output devices"), 1u);
    EXPECT_FALSE(manager.isMonitoring());
    EXPECT_EQ(audio.listenerCount(), 0u);
}

TEST_F(DeviceManager, DevicesWithoutReadableIdentityAreSkipped) {
    audio.updateDevice(12, [](FakeDevice& d) { d.uidReadable = false; });
    audio.addDevice(FakeAudioSystem::makeDevice("sink.nameless", "", 13));
    AudioDeviceManager manager(audio, dispatcher, center);
    EXPECT_EQ(manager.availableDevices().size(), 1u);
}

TEST_F(DeviceManager, FailedQueryIsToldApartFromAnEmptyList) {
    AudioDeviceManager manager(audio, dispatcher, center);
    audio.setDevices({});
    manager.refreshDevices();
    EXPECT_TRUE(manager.availableDevices().empty());
    EXPECT_EQ(logs.count("Enumerated 0 audio output devices"), 1u);
    EXPECT_TRUE(logs.texts(LogLevel::Error).empty());

    // The server did not answer: the list is emptied all the same, and the log says why.
    audio.addDevice(FakeAudioSystem::makeDevice("sink.speakers", "Speakers", 10));
    audio.setDeviceListStatus(-6);
    manager.refreshDevices();
    EXPECT_TRUE(manager.availableDevices().empty());
    EXPECT_EQ(logs.texts(LogLevel::Error),
              std::vector<std::string>{"Failed to get audio device list: -6"});
    EXPECT_EQ(logs.count("Enumerated 0 audio output devices"), 2u);
}

TEST_F(DeviceManager, LookupByUIDReturnsTheFirstMatch) {
    audio.addDevice(FakeAudioSystem::makeDevice("sink.hdmi", "HDMI 2", 14));
    AudioDeviceManager manager(audio, dispatcher, center);
    EXPECT_EQ(manager.deviceWithUID("sink.hdmi"), (AudioDevice{"sink.hdmi", "HDMI", 12}));
    EXPECT_EQ(manager.deviceWithUID("sink.none"), std::nullopt);
    EXPECT_EQ(manager.deviceWithUID("source.mic"), std::nullopt);
}

TEST_F(DeviceManager, BurstOfListChangesRefreshesOnceAfterTheDebounce) {
    AudioDeviceManager manager(audio, dispatcher, center);
    manager.startMonitoring();
    EXPECT_EQ(logs.count("Started monitoring audio device changes"), 1u);

    audio.addDevice(FakeAudioSystem::makeDevice("sink.usb", "USB", 15));
    const size_t queriesBefore = audio.devicesQueryCount();
    audio.fireDeviceListChanged();
    dispatcher.advance(0.2);
    audio.fireDeviceListChanged();
    dispatcher.advance(0.2);
    audio.fireDeviceListChanged();
    dispatcher.advance(0.49);
    EXPECT_EQ(listPosts, 0);
    EXPECT_EQ(manager.availableDevices().size(), 2u);

    dispatcher.advance(0.01);
    EXPECT_EQ(listPosts, 1);
    EXPECT_EQ(audio.devicesQueryCount(), queriesBefore + 1);
    EXPECT_EQ(manager.availableDevices().size(), 3u);
    EXPECT_EQ(logs.count("Audio device list changed, re-enumerating devices"), 1u);
    dispatcher.advance(10);
    EXPECT_EQ(listPosts, 1);
}

TEST_F(DeviceManager, DefaultDeviceChangesArePostedOnTheMainQueueEachTime) {
    AudioDeviceManager manager(audio, dispatcher, center);
    manager.startMonitoring();
    // The server's notification thread only schedules; the post happens on the main queue.
    std::thread notifier([&] {
        audio.fireDefaultDeviceChanged();
        audio.fireDefaultDeviceChanged();
    });
    notifier.join();
    EXPECT_EQ(defaultPosts, 0);
    dispatcher.drain();
    EXPECT_EQ(defaultPosts, 2);
    EXPECT_EQ(logs.count("System default audio device changed"), 2u);
}

TEST_F(DeviceManager, MonitoringStartsOnceAndStopsCleanly) {
    auto manager = std::make_unique<AudioDeviceManager>(audio, dispatcher, center);
    manager->startMonitoring();
    logs.clear();
    manager->startMonitoring();
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(audio.listenerCount(), 2u);

    audio.fireDeviceListChanged();  // a refresh is pending
    audio.fireDefaultDeviceChanged();
    manager->stopMonitoring();
    EXPECT_EQ(audio.listenerCount(), 0u);
    EXPECT_EQ(logs.count("Stopped monitoring audio device changes"), 1u);
    dispatcher.advance(1);
    EXPECT_EQ(listPosts, 0);

    manager->startMonitoring();
    audio.fireDeviceListChanged();
    audio.fireDefaultDeviceChanged();
    manager.reset();
    EXPECT_EQ(audio.listenerCount(), 0u);
    dispatcher.advance(1);
    EXPECT_EQ(listPosts, 0);
    EXPECT_EQ(defaultPosts, 1);  // the one scheduled before the stop, not the one after
}

}  // namespace
}  // namespace clatterly::test
