/*
 * Checks which output device the sound manager plays through, and when it rebuilds its stream as
 * devices, settings or the system default change. A test alters the fake audio system or the
 * stored settings, then fires a device notification or posts to the notification center, and reads
 * the outcome from the stream, the manager and the log. Changing the fake system does not tell the
 * manager anything by itself; the notification does. Posts act at once, whereas device
 * notifications need the dispatcher to be drained or advanced first. Volume posts are counted to
 * show which rebuilds also refresh the volume.
 */
#include "EngineFixture.h"

#include "settings/SettingsEngine.h"

#include <gtest/gtest.h>

namespace clatterly::test {
namespace {

class OutputDevice : public EngineFixture {
  protected:
    OutputDevice() {
        // The count takes in every post of this notification, so a test that posts volumeDidChange
        // itself raises it too.
        volumePosts_ = ScopedObserver(
            center, center.addObserver(SettingsEngine::volumeDidChange, [this] { ++volumePosts; }));
    }

    // Fires a device-list change and lets the manager's debounce run.
    void deviceListChanged() {
        audio.fireDeviceListChanged();
        dispatcher.advance(AudioDeviceManager::debounceDelay);
    }

    int volumePosts = 0;

  private:
    // Declared after the counter its handler writes to, so the observer is destroyed before the
    // counter.
    ScopedObserver volumePosts_;
};

TEST_F(OutputDevice, NewBufferSizeRebuildsTheSameSizeOnlyRearmsTheTimer) {
    start();
    // 256 is the size the stream already has, so nothing is rebuilt and the count stays at one.
    settings.setAudioBufferSize(256);
    EXPECT_EQ(audio.streamsCreated(), 1u);

    settings.setAudioBufferSize(64);
    EXPECT_EQ(audio.streamsCreated(), 2u);
    EXPECT_EQ(manager->currentBufferSize(), 64u);
    // A frame is two float samples, 8 bytes, so 64 frames need 512 bytes. The 1.5 ms in the log
    // line is 64 / 44100 s, rounded. A rebuild for a new size does not post the volume.
    EXPECT_EQ(stream().queuedBuffers().front()->capacityBytes, 64u * 8);
    EXPECT_EQ(audio.bufferFrameSizeWrites().back(), std::make_pair(kSpeakers, 64u));
    EXPECT_EQ(countLogs("Hardware buffer configured: 64 frames (~1.5ms)"), 1u);
    EXPECT_EQ(volumePosts, 0);
}

TEST_F(OutputDevice, DefaultDeviceIsFollowedOnlyWhileNoneIsChosen) {
    addHeadset(48000);
    storeVolume("sink.speakers", 0.9);
    storeVolume("sink.headset", 0.3);
    start();
    EXPECT_FLOAT_EQ(manager->volume(), 0.9f);

    // Two steps are needed: the first changes what the system reports as its default, the second
    // announces it. The manager reacts only when the dispatcher runs the queued work.
    audio.setDefaultOutputDevice(kHeadset);
    audio.fireDefaultDeviceChanged();
    dispatcher.drain();
    EXPECT_EQ(countLogs("System default audio device changed"), 1u);
    EXPECT_EQ(countLogs("System default device changed while using System Default, "
                        "reinitializing audio queue"),
              1u);
    EXPECT_EQ(stream().deviceUID(), "sink.headset");
    EXPECT_EQ(stream().format().sampleRate, 44100.0) << "the server converts";
    EXPECT_FLOAT_EQ(manager->volume(), 0.3f);
    EXPECT_EQ(volumePosts, 1);

    // Storing a choice does not rebuild by itself, as the stream count of two below shows. With a
    // device chosen, a change of the default is not followed, so neither the stream nor the volume
    // count moves.
    storeSelectedDevice("sink.headset");
    audio.setDefaultOutputDevice(kSpeakers);
    audio.fireDefaultDeviceChanged();
    dispatcher.drain();
    EXPECT_EQ(audio.streamsCreated(), 2u);
    EXPECT_EQ(volumePosts, 1);
}

TEST_F(OutputDevice, EverySelectionChangeRebuildsAndPostsTheVolume) {
    start();
    // The selection has not changed between the two posts, yet both rebuild: one stream from the
    // start plus two makes three. There is no drain before the checks because the rebuild happens
    // within the post.
    center.post(SettingsEngine::audioDeviceDidChange);
    center.post(SettingsEngine::audioDeviceDidChange);
    EXPECT_EQ(countLogs("Audio device selection changed, reinitializing audio queue"), 2u);
    EXPECT_EQ(audio.streamsCreated(), 3u);
    EXPECT_EQ(volumePosts, 2);
}

TEST_F(OutputDevice, UnpluggedChosenDeviceIsWaitedForAndPickedUpAgain) {
    addHeadset();
    storeSelectedDevice("sink.headset");
    storeVolume("sink.headset", 0.7);
    start();
    EXPECT_EQ(stream().deviceUID(), "sink.headset");
    // A single start resolves the device three times, and a successful resolution logs this line,
    // so three is the count for one build.
    EXPECT_EQ(countLogs("Using selected device: Headset (sink.headset)"), 3u);

    // Removal drops the device from the fake system, so a copy is made here to plug the same one
    // in again later.
    const FakeDevice headset = FakeAudioSystem::makeDevice("sink.headset", "Headset", kHeadset);
    audio.removeDevice("sink.headset");
    deviceListChanged();
    EXPECT_EQ(countLogs("Audio device list changed, checking if selected device status changed"),
              1u);
    EXPECT_EQ(countLogs("Selected device 'sink.headset' disconnected, reinitializing to clean up "
                        "audio queue"),
              1u);
    EXPECT_EQ(countLogs("Output device: Headset \u2014 disconnected, silent until it returns"), 1u);
    // Rate detection, buffer configuration and the build each resolve the device.
    EXPECT_EQ(countLogs("Selected device 'sink.headset' not found. Stopping playback"), 3u);
    EXPECT_EQ(countLogs("Preferred audio device unavailable, cleaning up and scheduling retry"),
              1u);
    EXPECT_FALSE(manager->queueState().isReady);
    EXPECT_EQ(audio.liveStreamCount(), 0u);
    EXPECT_EQ(volumePosts, 0) << "no volume refresh after a disconnection";

    // The retry delay doubles: the first retry comes after 1 s, the second 2 s later, and the
    // third is then scheduled 4 s ahead. It is still pending when the device returns below.
    dispatcher.advance(1);
    dispatcher.advance(2);
    EXPECT_EQ(countLogs("Scheduling device availability retry #3 after 4.000000s"), 1u);

    // A further list change while it is still missing changes nothing.
    deviceListChanged();
    EXPECT_EQ(countLogs("Selected device 'sink.headset' is not available and audio was already "
                        "not ready"),
              1u);

    audio.addDevice(headset);
    deviceListChanged();
    EXPECT_EQ(countLogs("Selected device 'sink.headset' reconnected, reinitializing audio queue"),
              1u);
    EXPECT_TRUE(manager->queueState().isReady);
    EXPECT_EQ(stream().deviceUID(), "sink.headset");
    // The volume stored for the headset is applied again on reconnection, and this rebuild posts
    // the volume once, unlike the one at the disconnection.
    EXPECT_FLOAT_EQ(manager->volume(), 0.7f);
    EXPECT_EQ(volumePosts, 1);

    // The retry still pending leaves the working queue alone.
    const size_t streams = audio.streamsCreated();
    // Retry #3 was armed before this point with a 4 s delay, so 4 s more is enough for it to fire.
    // It finds the queue ready and gives up without counting as an attempt or creating a stream.
    dispatcher.advance(4);
    EXPECT_EQ(countLogs("Audio queue is ready again, retry #3 not needed"), 1u);
    EXPECT_EQ(countLogs("Retrying audio queue initialization for device availability (attempt #3)"),
              0u);
    EXPECT_EQ(audio.streamsCreated(), streams);
    EXPECT_TRUE(manager->queueState().isReady);
    EXPECT_TRUE(stream().isStarted());

    deviceListChanged();
    EXPECT_EQ(countLogs("Selected device 'sink.headset' is available and system is ready"), 1u);
    EXPECT_EQ(audio.streamsCreated(), streams);
}

TEST_F(OutputDevice, ListChangesAreIgnoredWhileFollowingTheDefault) {
    start();
    // No device is chosen, so there is no selected device whose status could have changed. The
    // change is logged and the one stream is kept.
    deviceListChanged();
    EXPECT_EQ(countLogs("Audio device list changed, checking if selected device status changed"),
              1u);
    EXPECT_EQ(audio.streamsCreated(), 1u);
}

TEST_F(OutputDevice, UnresolvableDevicesAreReported) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        const char* line;
    };
    // 99 matches no device and 0 is not accepted as a device id. In the last case the speakers are
    // still a valid default, but a chosen device that cannot be used is not replaced by the
    // default: playback stops.
    const Case cases[] = {
        {"default gone", [this] { audio.setDefaultOutputDevice(99); },
         "System default device is no longer valid"},
        {"default zero", [this] { audio.setDefaultOutputDevice(0); },
         "System default device is no longer valid"},
        {"chosen zero id",
         [this] {
             audio.addDevice(FakeAudioSystem::makeDevice("sink.zero", "Zero", 0));
             storeSelectedDevice("sink.zero");
         },
         "Selected device 'sink.zero' has invalid device ID. Stopping playback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The manager is destroyed before the clock moves on, so leftovers from the previous case
        // cannot act on the new one. The log is cleared after that, which lets the counts below
        // refer to this case alone.
        manager.reset();
        dispatcher.advance(100);  // the last case's retries, now without a target
        logs.clear();
        c.setUp();
        start();
        EXPECT_EQ(countLogs(c.line), 3u);
        EXPECT_FALSE(manager->queueState().isReady);
        // One pending entry also means that no idle timer was armed for a queue that did not
        // start.
        EXPECT_EQ(dispatcher.pendingCount(), 1u);  // the retry
        // The choice and the default are put back for the next case. The zero-id device stays in
        // the list, so a case added after it would still see that device.
        store.remove("selectedAudioDeviceUID");
        audio.setDefaultOutputDevice(kSpeakers);
    }
}

TEST_F(OutputDevice, ChosenDeviceThatVanishedSinceTheLastListingIsNotUsed) {
    addHeadset();
    storeSelectedDevice("sink.headset");
    start();
    // The device stops existing without a list change being fired, so it can still be found under
    // its UID. The manager has to check it again at the moment of use, and does so in all three
    // resolutions.
    audio.updateDevice(kHeadset, [](FakeDevice& d) { d.exists = false; });
    center.post(SettingsEngine::audioDeviceDidChange);
    EXPECT_EQ(countLogs("Selected device 'sink.headset' is no longer valid. Stopping playback"),
              3u);
    EXPECT_FALSE(manager->queueState().isReady);
}

TEST_F(OutputDevice, RoutingFailuresDoNotStopTheStart) {
    audio.updateDevice(kSpeakers, [](FakeDevice& d) { d.uidReadable = false; });
    start();
    EXPECT_EQ(countLogs("Failed to get device UID for AudioQueue routing: -1"), 1u);
    EXPECT_TRUE(manager->queueState().isReady);

    audio.updateDevice(kSpeakers, [](FakeDevice& d) { d.uidReadable = true; });
    // The failure is scripted before the post because the post rebuilds straight away and uses it
    // up. Both failures here, reading the UID and setting the device, cost only the routing: the
    // queue still starts.
    audio.scriptStatuses(StreamOp::SetDevice, {-12});
    center.post(SettingsEngine::audioDeviceDidChange);
    EXPECT_EQ(countLogs("Failed to set audio queue device: -12"), 1u);
    EXPECT_TRUE(manager->queueState().isReady);
    EXPECT_EQ(stream().deviceUID(), "");
}

TEST_F(OutputDevice, StreamKeepsTheRateTheLibrariesWereLoadedAt) {
    // The libraries are decoded once, at the engine's rate; a stream that followed a new
    // device rate would play every sound too fast or too slow (8.8 % from 44.1 to 48 kHz).
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<void()> change;
        double rate;
    };
    // Cases vary what is known about the rate at the first start. With no device or no readable
    // rate the manager settles on 44100, and later rates of 48000 or 96000 do not move it. The
    // last case starts at 48000 and keeps that when the device drops to 44100.
    const Case cases[] = {
        {"44.1 kHz default replaced by a 48 kHz one", [] {},
         [this] {
             addHeadset(48000);
             audio.setDefaultOutputDevice(kHeadset);
             center.post(SettingsEngine::systemDefaultAudioDeviceDidChange);
         },
         44100},
        {"started before the server had a device",
         [this] { audio.setDefaultOutputDevice(std::nullopt); },
         [this] {
             addHeadset(48000);
             audio.setDefaultOutputDevice(kHeadset);
             dispatcher.advance(1);  // the retry finds it
         },
         44100},
        {"rate unreadable at first",
         [this] { audio.updateDevice(kSpeakers, [](FakeDevice& d) { d.sampleRate.reset(); }); },
         [this] {
             audio.updateDevice(kSpeakers, [](FakeDevice& d) { d.sampleRate = 96000.0; });
             center.post(SettingsEngine::audioDeviceDidChange);
         },
         44100},
        {"48 kHz from the start",
         [this] { audio.updateDevice(kSpeakers, [](FakeDevice& d) { d.sampleRate = 48000.0; }); },
         [this] {
             audio.updateDevice(kSpeakers, [](FakeDevice& d) { d.sampleRate = 44100.0; });
             center.post(SettingsEngine::audioDeviceDidChange);
         },
         48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rate is kept for the life of a manager, so a case needs a new one, which start()
        // provides. The device list is replaced as a whole to undo the changes of the previous
        // case, and setUp runs before start so that the first build sees its conditions.
        manager.reset();
        dispatcher.advance(100);
        audio.setDevices(
            {FakeAudioSystem::makeDevice("sink.speakers", "Speakers", kSpeakers, 44100)});
        audio.setDefaultOutputDevice(kSpeakers);
        c.setUp();
        start();
        EXPECT_EQ(manager->sampleRate(), c.rate);
        c.change();
        ASSERT_TRUE(manager->queueState().isReady);
        EXPECT_EQ(manager->sampleRate(), c.rate);
        EXPECT_EQ(stream().format().sampleRate, c.rate);
    }
    char line[96];
    std::snprintf(line, sizeof line, "Output stream stays at %s, the sound server converts it",
                  "48000.0 Hz");
    // The log is not cleared between cases, so this count covers all four. Only the last one holds
    // the stream at 48000 against a device with another rate, hence one line.
    EXPECT_EQ(countLogs(line), 1u);
}

TEST_F(OutputDevice, FailedBufferSizeWriteStillReportsLatency) {
    // The write of the buffer size fails with -3. The line confirming the size must then be
    // absent, while the latency report and the start go ahead.
    audio.updateDevice(kSpeakers, [](FakeDevice& d) { d.setBufferFrameSizeStatus = -3; });
    start();
    size_t reports = 0;
    for (const auto& line : logs.lines()) {
        reports += line.category == LogCategory::Latency ? 1 : 0;
    }
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(countLogs("Hardware buffer configured: 256 frames (~5.8ms)"), 0u);
    EXPECT_TRUE(manager->queueState().isReady);
}

TEST_F(OutputDevice, VolumeKeyFallsBackFromChosenToDefaultToDefaultEntry) {
    storeVolume("sink.speakers", 0.6);
    storeVolume("default", 0.2);
    start();

    // The chosen UID matches no device, so the key falls back to the default device. With the
    // default gone as well, it falls back to the literal entry "default".
    storeSelectedDevice("sink.gone");
    EXPECT_EQ(manager->currentDeviceKey(), "sink.speakers");
    EXPECT_EQ(countLogs("Selected device 'sink.gone' not currently available"), 1u);

    audio.setDefaultOutputDevice(std::nullopt);
    EXPECT_EQ(manager->currentDeviceKey(), "default");
    center.post(SettingsEngine::volumeDidChange);
    EXPECT_FLOAT_EQ(manager->volume(), 0.2f);

    // With the whole table of volumes removed not even the "default" entry is left, and the
    // manager uses 0.5.
    store.remove("perDeviceVolume");
    center.post(SettingsEngine::volumeDidChange);
    EXPECT_FLOAT_EQ(manager->volume(), 0.5f);
}

TEST_F(OutputDevice, WakeRebuildsForTheDeviceOfTheMoment) {
    start();
    // The rate changes while no notification is sent, as can happen during sleep. The wake detects
    // 48000, but the stream stays at 44100, the rate of the first start, and the volume is posted
    // once.
    audio.updateDevice(kSpeakers, [](FakeDevice& d) { d.sampleRate = 48000.0; });
    manager->reinitializeAfterWake();
    EXPECT_EQ(countLogs("Reinitializing audio system after wake from sleep"), 1u);
    EXPECT_EQ(countLogs("Hardware sample rate detected: 48000.0 Hz"), 2u);
    EXPECT_EQ(stream().format().sampleRate, 44100.0);
    EXPECT_EQ(volumePosts, 1);
}

}  // namespace
}  // namespace clatterly::test
