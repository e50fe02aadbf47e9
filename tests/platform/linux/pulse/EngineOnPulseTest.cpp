// The engine, the device manager and the headphone detector on a real PulseAudio server:
// what playSound starts is recorded back from the sink, and the device rules hold when
// sinks come and go, the default changes and the server dies and comes back.
#include "app/LinuxAudioSystem.h"
#include "base/Log.h"
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "engine/LatencyTracker.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "monitors/HeadphoneDetector.h"
#include "support/Correlation.h"
#include "support/PulseServer.h"
#include "support/SettingsWorld.h"
#include "support/SinkRecorder.h"
#include "support/TempHome.h"
#include "support/WaitUntil.h"
#include "support/WholeClick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace clatterly::test {
namespace {

using namespace std::chrono_literals;

PCMSound pcmOf(const std::vector<float>& samples) {
    return PCMSound{std::make_shared<const std::vector<float>>(samples),
                    static_cast<int64_t>(samples.size() / 2)};
}

// A private server and the engine on it. Queued engine work runs on the test thread under
// the virtual clock of a ManualDispatcher; pump() lets it run while the server's events
// arrive, moving the clock on by 50 ms per round so debounces and retries come due.
class EngineOnPulse {
  public:
    explicit EngineOnPulse(std::vector<NullSinkSpec> sinks = {{"A", "Speakers"}})
        : server(std::move(sinks)), latency(dispatcher) {
        // No idle stop unless a test asks for one: the virtual clock runs while pumping.
        store.setDouble("idleTimeoutSeconds", 0);
        // The largest buffers: these tests are about routing and recovery, and a test
        // machine busy with other work can starve the audio thread for longer than the
        // 13 ms of buffered audio the default mode keeps (the benchmark covers the modes).
        store.setInteger("audioBufferSize", 1024);
    }

    ~EngineOnPulse() {
        if (::testing::Test::HasFailure()) {
            for (const auto& line : logs.texts()) {
                std::fprintf(stderr, "  log: %s\n", line.c_str());
            }
        }
        detector.reset();
        manager.reset();
        devices.reset();
        audio.reset();
    }

    void startAudio() {
        audio = std::make_unique<LinuxAudioSystem>();
        devices = std::make_unique<AudioDeviceManager>(*audio, dispatcher, center);
    }

    void startEngine() {
        if (!audio) {
            startAudio();
        }
        manager =
            std::make_unique<SoundManager>(dispatcher, center, settings, *audio, *devices, latency);
        auto library = std::make_shared<SoundLibrary>();
        library->emplace("click.wav", pcmOf(click));
        library->emplace("long.wav", pcmOf(noiseBurst(96000, 0.3f, 7)));
        manager->libraries().replaceKeyboard(std::move(library));
        dispatcher.drain();
    }

    bool pump(const std::function<bool()>& condition, std::chrono::seconds timeout = 30s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            dispatcher.advance(0.05);
            if (condition()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    bool isReady() const { return manager && manager->queueState().isReady; }

    void storeVolume(const std::string& key, double volume) {
        auto volumes = store.object("perDeviceVolume").value_or(nlohmann::json::object());
        volumes[key] = volume;
        store.setObject("perDeviceVolume", volumes);
    }

    // Plays the click and checks that the sink's recording holds it at `gain`.
    void expectClickOn(const std::string& sink, double gain) {
        SCOPED_TRACE("on " + sink);
        SinkRecorder recorder(sink);
        expectWholeClick(
            recorder, [&] { manager->playSound("click.wav", std::nullopt, 0); }, click, gain,
            0.02f);
    }

    const std::vector<float> click = noiseBurst(4800, 0.5f);
    LogCapture logs;
    PulseServer server;
    TempHome home;
    ManualDispatcher dispatcher;
    SettingsWorld world{dispatcher, home.configDir() / "settings.json"};
    NotificationCenter& center = world.center;
    SettingsStore& store = world.store;
    AppStateManager& appState = world.appState;
    SettingsManager& settings = world.settings;
    LatencyTracker latency;
    std::unique_ptr<LinuxAudioSystem> audio;
    std::unique_ptr<AudioDeviceManager> devices;
    std::unique_ptr<SoundManager> manager;
    std::unique_ptr<HeadphoneDetector> detector;
};

size_t countStartingWith(const LogCapture& logs, const std::string& prefix) {
    size_t count = 0;
    for (const auto& text : logs.texts()) {
        count += text.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

// Waits in real time, with the virtual clock standing still, until our connection lists
// `sink` again: every server event of the outage then falls within one debounce.
bool waitUntilListed(EngineOnPulse& rig, const std::string& sink) {
    return waitUntil([&] {
        const auto devices = rig.audio->devices();
        if (!devices) {
            return false;
        }
        return std::any_of(devices->begin(), devices->end(),
                           [&](const AudioSystemDevice& d) { return d.uid == sink; });
    });
}

TEST(EngineOnPulseTest, PlaySoundArrivesInTheSinkAtTheDeviceVolume) {
    EngineOnPulse rig;
    rig.storeVolume("A", 0.8);
    rig.startEngine();
    ASSERT_TRUE(rig.isReady());
    EXPECT_TRUE(rig.logs.contains("Hardware sample rate detected: 48000.0 Hz"));
    EXPECT_TRUE(rig.logs.contains("Audio queue routed to device: A"));
    EXPECT_FLOAT_EQ(rig.manager->volume(), 0.8f);
    rig.expectClickOn("A", 0.8);
    // A second sound on the running queue plays just the same.
    rig.expectClickOn("A", 0.8);
}

// The idle stop takes a few round trips to the server; a key that comes meanwhile finds the
// queue still running and must sound now, not with the next key.
TEST(EngineOnPulseTest, AKeyDuringTheIdleStopIsHeard) {
    EngineOnPulse rig;
    rig.store.setDouble("idleTimeoutSeconds", 10);
    rig.startEngine();
    ASSERT_TRUE(rig.isReady());
    SinkRecorder recorder("A");
    const size_t from = recorder.frames();
    bool pressed = false;
    rig.manager->setIdleStopProbeForTesting([&] {
        if (!pressed) {
            pressed = true;
            rig.manager->playSound("click.wav", std::nullopt, 0);
        }
    });
    rig.dispatcher.advance(10);
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(rig.logs.contains("Audio queue stopped after 10.000000s idle"));
    EXPECT_TRUE(recorder.waitForLoud(0.02f, from, 5s).has_value())
        << "the key pressed during the stop was not heard";
    EXPECT_TRUE(rig.manager->queueState().isQueueRunning);
}

TEST(EngineOnPulseTest, FollowsTheDefaultSinkOnlyWhileNoDeviceIsChosen) {
    EngineOnPulse rig({{"A", "Speakers"}, {"B", "Desk Speakers"}});
    rig.storeVolume("A", 0.3);
    rig.storeVolume("B", 0.7);
    rig.startEngine();
    ASSERT_TRUE(rig.isReady());
    EXPECT_FLOAT_EQ(rig.manager->volume(), 0.3f);

    rig.server.setDefaultSink("B");
    ASSERT_TRUE(rig.pump([&] {
        return rig.logs.contains("Audio queue routed to device: B") && rig.isReady() &&
               rig.manager->volume() == 0.7f;
    }));
    EXPECT_TRUE(rig.logs.contains(
        "System default device changed while using System Default, reinitializing audio queue"));
    rig.expectClickOn("B", 0.7);

    // Chosen, the device stays when the default moves.
    rig.settings.setSelectedAudioDeviceUID("B");
    ASSERT_TRUE(rig.isReady());
    size_t rebuilds = rig.logs.count("Audio queue reinitialized with buffer size: 1024 frames");
    size_t defaultChanges = rig.logs.count("System default audio device changed");
    rig.server.setDefaultSink("A");
    ASSERT_TRUE(rig.pump(
        [&] { return rig.logs.count("System default audio device changed") > defaultChanges; }));
    EXPECT_EQ(rig.logs.count("Audio queue reinitialized with buffer size: 1024 frames"), rebuilds);
    rig.expectClickOn("B", 0.7);
}

TEST(EngineOnPulseTest, ChosenSinkUnloadedRetriesUntilItIsBack) {
    const NullSinkSpec headphones{"H", "USB Headphones"};
    EngineOnPulse rig({{"A", "Speakers"}, headphones});
    rig.store.setString("selectedAudioDeviceUID", "H");
    rig.startEngine();
    ASSERT_TRUE(rig.isReady());
    EXPECT_TRUE(rig.logs.contains("Audio queue routed to device: H"));

    rig.server.unloadSink("H");
    ASSERT_TRUE(rig.pump([&] {
        return rig.logs.contains("Scheduling device availability retry #3 after 4.000000s");
    }));
    // PulseAudio ends the stream before the list changes: the queue is torn down at once.
    // On PipeWire the two news come from two processes (pipewire and pipewire-pulse), in
    // either order; the retries that follow are the same.
    if (rig.server.kind() == SoundServerKind::PulseAudio) {
        EXPECT_EQ(countStartingWith(rig.logs, "Audio queue ended with status: "), 1u);
        for (const char* line :
             {"Scheduling retry #1 after 1.000000s",
              "Selected device 'H' is not available and audio was already not ready"}) {
            EXPECT_TRUE(rig.logs.contains(line)) << line;
        }
    } else {
        EXPECT_LE(countStartingWith(rig.logs, "Audio queue ended with status: "), 1u);
    }
    for (const char* line :
         {"Selected device 'H' not found. Stopping playback",
          "Preferred audio device unavailable, cleaning up and scheduling retry",
          "Scheduling device availability retry #2 after 2.000000s",
          "Retrying audio queue initialization for device availability (attempt #2)"}) {
        EXPECT_TRUE(rig.logs.contains(line)) << line;
    }
    EXPECT_FALSE(rig.isReady());
    rig.manager->playSound("click.wav", std::nullopt, 0);
    EXPECT_TRUE(rig.logs.contains("Playback blocked: audio system not ready"));

    rig.server.loadSink(headphones);
    ASSERT_TRUE(rig.pump([&] {
        return rig.logs.contains("Selected device 'H' reconnected, reinitializing audio queue") &&
               rig.isReady();
    }));
    rig.expectClickOn("H", 0.5);
}

TEST(EngineOnPulseTest, PlaybackComesBackAfterTheServerIsKilledAndRestarted) {
    for (bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "device chosen" : "system default");
        EngineOnPulse rig;
        if (chosen) {
            rig.store.setString("selectedAudioDeviceUID", "A");
        }
        rig.startEngine();
        ASSERT_TRUE(rig.isReady());
        {
            SinkRecorder recorder("A");
            rig.manager->playSound("long.wav", std::nullopt, 0);
            ASSERT_TRUE(recorder.waitForLoud(0.02f, 0, 10s).has_value());
        }

        // Killed while the long sound plays.
        rig.server.kill();
        ASSERT_TRUE(rig.pump(
            [&] { return !rig.isReady() && countStartingWith(rig.logs, "Scheduling ") > 0; }));
        rig.manager->playSound("click.wav", std::nullopt, 0);

        rig.server.start();
        ASSERT_TRUE(rig.pump([&] { return rig.isReady(); }));
        rig.expectClickOn("A", 0.5);
    }
}

TEST(EngineOnPulseTest, HeadphonesSwitchTheSystemOnlyWithTheOptionOn) {
    for (bool option : {true, false}) {
        SCOPED_TRACE(option ? "option on" : "option off");
        EngineOnPulse rig;
        rig.store.setBool("autoEnableOnHeadphone", option);
        rig.startAudio();
        rig.devices->startMonitoring();
        rig.detector = std::make_unique<HeadphoneDetector>(*rig.audio, *rig.devices, rig.dispatcher,
                                                           rig.center, rig.settings, rig.appState);
        rig.detector->startMonitoring();
        // On, no headphones at launch switch the system off.
        EXPECT_EQ(rig.appState.isEnabled(), !option);

        auto listChanges = [&] {
            return rig.logs.count("Audio device list changed, re-enumerating devices");
        };
        auto changeAndWait = [&](const std::function<void()> change) {
            size_t before = listChanges();
            change();
            return rig.pump([&] { return listChanges() > before; });
        };
        ASSERT_TRUE(changeAndWait([&] {
            rig.server.loadSink({"bt", "WH-1000XM4", {{"device.bus", "bluetooth"}}});
        }));
        EXPECT_TRUE(rig.appState.isEnabled());
        ASSERT_TRUE(changeAndWait([&] { rig.server.unloadSink("bt"); }));
        EXPECT_EQ(rig.appState.isEnabled(), !option);
        ASSERT_TRUE(changeAndWait([&] { rig.server.loadSink({"usb", "USB Headphones"}); }));
        EXPECT_TRUE(rig.appState.isEnabled());
        EXPECT_EQ(rig.logs.contains("HeadphoneDetector: Found Bluetooth device: WH-1000XM4"),
                  option);
        EXPECT_EQ(rig.logs.count("HeadphoneDetector: Headphone connected, enabling Clatterly"),
                  option ? 2u : 0u);
    }
}

TEST(EngineOnPulseTest, StreamEndedByTheServerIsRebuiltWhileTheListLooksUnchanged) {
    for (bool restartServer : {false, true}) {
        SCOPED_TRACE(restartServer ? "server restarted" : "sink unloaded and loaded again");
        const NullSinkSpec headphones{"H", "USB Headphones"};
        EngineOnPulse rig({{"A", "Speakers"}, headphones});
        rig.store.setString("selectedAudioDeviceUID", "H");
        rig.startEngine();
        ASSERT_TRUE(rig.isReady());
        const size_t builds = rig.logs.count("Audio system initialized successfully");

        if (restartServer) {
            rig.server.restart();
        } else {
            rig.server.unloadSink("H");
            rig.server.loadSink(headphones);
        }
        ASSERT_TRUE(waitUntilListed(rig, "H"));
        ASSERT_TRUE(rig.pump([&] {
            return rig.isReady() &&
                   rig.logs.count("Audio system initialized successfully") > builds;
        }));
        EXPECT_EQ(countStartingWith(rig.logs, "Audio queue ended with status: "), 1u);
        rig.expectClickOn("H", 0.5);
    }
}

TEST(EngineOnPulseTest, RetryArmedDuringAnOutageLeavesTheRecoveredStreamAlone) {
    EngineOnPulse rig;
    rig.startEngine();
    ASSERT_TRUE(rig.isReady());

    rig.server.kill();
    ASSERT_TRUE(
        rig.pump([&] { return !rig.isReady() && countStartingWith(rig.logs, "Scheduling ") > 0; }));
    rig.server.start();
    ASSERT_TRUE(rig.pump([&] { return rig.isReady(); }));
    // Whatever else the reconnection brings, the retry still pending must not rebuild.
    const size_t retries = countStartingWith(rig.logs, "Retrying audio queue initialization");
    ASSERT_TRUE(rig.pump([&] {
        return countStartingWith(rig.logs, "Audio queue is ready again, retry #") > 0 ||
               countStartingWith(rig.logs, "Retrying audio queue initialization") > retries;
    }));
    EXPECT_EQ(countStartingWith(rig.logs, "Retrying audio queue initialization"), retries);
    EXPECT_TRUE(rig.isReady());
    rig.expectClickOn("A", 0.5);
}

// The frequency of the tone recorded on `sink`, from its zero crossings.
double recordedToneFrequency(EngineOnPulse& rig, const std::string& sink) {
    SinkRecorder recorder(sink);
    const size_t from = recorder.frames();
    rig.manager->playSound("tone.wav", std::nullopt, 0);
    auto loud = recorder.waitForLoud(0.2f, from, 10s);
    if (!loud) {
        ADD_FAILURE() << "nothing played on " << sink;
        return 0;
    }
    // 0.1 s into the tone, 0.2 s of it.
    const size_t start = *loud + 4800;
    const size_t span = 9600;
    if (!recorder.waitForFrames(start + span, 10s)) {
        ADD_FAILURE() << "recording ended";
        return 0;
    }
    // The median time between zero crossings is half a period; unlike a count of crossings it
    // stays right across a gap of a few milliseconds (on PipeWire the recorder holds the graph
    // to a few-millisecond cycle, which a busy machine can miss now and then).
    const std::vector<float> left = recorder.channel(0, start);
    std::vector<double> crossings;
    for (size_t i = 1; i < span; ++i) {
        if ((left[i - 1] < 0) != (left[i] < 0)) {
            crossings.push_back(static_cast<double>(i - 1) + left[i - 1] / (left[i - 1] - left[i]));
        }
    }
    if (crossings.size() < 3) {
        ADD_FAILURE() << "no tone on " << sink;
        return 0;
    }
    std::vector<double> halfPeriods;
    for (size_t i = 1; i < crossings.size(); ++i) {
        halfPeriods.push_back(crossings[i] - crossings[i - 1]);
    }
    std::nth_element(halfPeriods.begin(), halfPeriods.begin() + halfPeriods.size() / 2,
                     halfPeriods.end());
    return 48000.0 / (2 * halfPeriods[halfPeriods.size() / 2]);
}

TEST(EngineOnPulseTest, SoundsKeepTheirPitchWhenTheSinkRateChanges) {
    for (bool engineFirst : {false, true}) {
        SCOPED_TRACE(engineFirst ? "engine started before the server"
                                 : "44.1 kHz sink replaced by a 48 kHz one");
        EngineOnPulse rig({{"cd", "CD Speakers", {}, 44100}, {"B", "Desk Speakers"}});
        rig.server.setDefaultSink(engineFirst ? "B" : "cd");
        if (engineFirst) {
            rig.server.stop();
        }
        rig.startEngine();
        ASSERT_EQ(rig.manager->sampleRate(), 44100.0);
        // The library is decoded at the engine's rate, as the loader does.
        const double rate = rig.manager->sampleRate();
        std::vector<float> tone;
        for (size_t i = 0; i < static_cast<size_t>(rate / 2); ++i) {
            const float value = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000 * i / rate));
            tone.push_back(value);
            tone.push_back(value);
        }
        auto library = std::make_shared<SoundLibrary>();
        library->emplace("tone.wav", pcmOf(tone));
        rig.manager->libraries().replaceKeyboard(std::move(library));

        if (engineFirst) {
            rig.server.start();
        } else {
            rig.server.setDefaultSink("B");
        }
        ASSERT_TRUE(rig.pump(
            [&] { return rig.isReady() && rig.logs.contains("Audio queue routed to device: B"); }));
        EXPECT_NEAR(recordedToneFrequency(rig, "B"), 1000.0, 10.0);
    }
}

TEST(EngineOnPulseTest, ServerWithoutASinkIsReportedAndWaitedFor) {
    EngineOnPulse rig;
    rig.startEngine();
    ASSERT_TRUE(rig.isReady());
    rig.server.unloadSink("A");
    ASSERT_TRUE(rig.pump([&] {
        return !rig.isReady() && rig.logs.contains("System default device is no longer valid");
    }));
    rig.server.loadSink({"A", "Speakers"});
    ASSERT_TRUE(rig.pump([&] { return rig.isReady(); }));
    rig.expectClickOn("A", 0.5);
}

}  // namespace
}  // namespace clatterly::test
