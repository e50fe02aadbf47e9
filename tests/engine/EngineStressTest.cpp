// Key and mouse requests on several threads, the render thread, idle stops on the pool,
// device notifications from a server thread and rebuilds on the main thread, all at once,
// for a bounded time. Run under ThreadSanitizer (ctest -R Stress in the tsan build).

#include "base/Log.h"
#include "base/NotificationCenter.h"
#include "base/ThreadedDispatcher.h"
#include "engine/LatencyTracker.h"
#include "engine/SoundEngine.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "settings/SettingsEngine.h"
#include "support/FakeAudioSystem.h"
#include "support/SettingsWorld.h"
#include "support/TempHome.h"

#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace clatterly::test {
namespace {

// The four sounds last 500, 1200, 1900 and 2600 frames, so voices started together run out at
// different times. The library is filled completely before it is returned as const, so
// replaceKeyboard swaps in a finished map and no thread sees one being filled.
std::shared_ptr<const SoundLibrary> makeLibrary(float level) {
    auto library = std::make_shared<SoundLibrary>();
    for (int i = 0; i < 4; ++i) {
        library->emplace("k" + std::to_string(i) + ".wav", constantSound(500 + 700 * i, level));
    }
    return library;
}

TEST(EngineStress, RequestsRenderingIdleStopsAndRebuildsRunTogether) {
    using Clock = std::chrono::steady_clock;
    // Every line goes to the capture, debug lines included, so they are formatted too.
    LogCapture logs;
    TempHome home;
    RunLoop loop;
    loop.runPending();  // this thread is the main thread
    ThreadedDispatcher dispatcher(loop, 2);
    SettingsWorld world(dispatcher, home.configDir() / "settings.json");
    // The 10 ms idle timeout is shorter than the 20 ms pause that a request thread makes on every
    // fortieth pass. When the pauses of the three threads overlap, the queue can stop for idleness
    // and the next request has to restart it.
    world.store.setDouble("idleTimeoutSeconds", 0.01);
    world.store.setInteger("audioBufferSize", 64);
    world.store.setDouble("pitchVariation", 5);

    FakeAudioSystem audio;
    audio.addDevice(FakeAudioSystem::makeDevice("sink.speakers", "Speakers", 10, 44100));
    audio.addDevice(FakeAudioSystem::makeDevice("sink.headset", "Headset", 20, 48000));
    audio.setDefaultOutputDevice(10);

    auto devices = std::make_unique<AudioDeviceManager>(audio, dispatcher, world.center);
    LatencyTracker latency(dispatcher);
    auto manager = std::make_unique<SoundManager>(dispatcher, world.center, world.settings, audio,
                                                  *devices, latency);
    manager->libraries().replaceKeyboard(makeLibrary(0.1f));
    auto mouse = std::make_shared<MouseSoundLibrary>();
    (*mouse)[MouseButtonEvent::leftDown] = {constantSound(300, 0.2f)};
    (*mouse)[MouseButtonEvent::rightUp] = {constantSound(900, 0.2f), constantSound(90, 0.2f)};
    manager->libraries().replaceMouse(mouse);
    // The lookup returns four names whatever the key is. For the name "a" one of them is
    // missing.wav, which makeLibrary never puts into a library, so the path for an absent sound
    // can run as well.
    SoundEngine engine(
        world.appState, world.settings, *manager, [](const std::string& name, bool isUp) {
            return std::vector<std::string>{isUp ? "k0.wav" : "k1.wav", "k2.wav", "k3.wav",
                                            name == "a" ? "missing.wav" : "k1.wav"};
        });

    std::atomic<bool> stop{false};
    std::atomic<size_t> requests{0};
    std::atomic<size_t> renders{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // t is copied because the loop variable changes and goes out of scope while the thread
        // runs. The rest is captured by reference, so the threads must be joined before the locals
        // are destroyed.
        threads.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                // Adding t keeps the threads on different keys at equal i: at i = 49 they ask for
                // codes 49, 0 and 1.
                engine.playKeySound((i + t) % 50, i % 2 == 0, std::nullopt);
                manager->playMouseSound(i % 3 ? MouseButtonEvent::leftDown
                                              : MouseButtonEvent::rightUp);
                requests += 2;
                // Pauses long enough for idle stops now and then.
                std::this_thread::sleep_for(std::chrono::microseconds(i % 40 == 0 ? 20000 : 200));
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop) {
            // A call with nothing rendered is not counted and backs off for 100 microseconds, so
            // this thread does not spin while the queue is stopped or being rebuilt.
            if (audio.renderNext()) {
                ++renders;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 2) {
                audio.fireDeviceListChanged();
            } else {
                audio.fireDefaultDeviceChanged();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });

    const auto deadline = Clock::now() + std::chrono::milliseconds(1500);
    int round = 0;
    // The work runs on the main queue, which loop.run() serves on this thread, so round needs no
    // atomic. With one tick per 3 ms, 1.5 s has room for about 500 ticks, or some 83 passes
    // through the six cases.
    auto mainWork = dispatcher.makeTimer(Queue::Main, 0.003, 0.003, [&] {
        // round has already moved on when a case body reads it. Case 1 sees 2, 8, 14 and so on, so
        // round % 4 is 2, 0, 2 and the buffer size alternates between 128 and 64.
        switch (round++ % 6) {
            case 0:
                manager->reinitializeAudioQueue(round % 4 ? 64 : 128,
                                                SoundManager::RetryCount::Reset);
                break;
            case 1:
                world.settings.setAudioBufferSize(round % 4 ? 128 : 64);
                break;
            case 2:
                audio.scriptStatuses(StreamOp::Start, {0, -1});  // a failed restart or retry
                world.center.post(SettingsEngine::audioDeviceDidChange);
                break;
            case 3:
                manager->libraries().replaceKeyboard(makeLibrary(round % 2 ? 0.1f : 0.3f));
                break;
            case 4:
                world.store.setString("selectedAudioDeviceUID", "sink.headset");
                world.center.post(SettingsEngine::audioDeviceDidChange);
                break;
            case 5:
                world.store.remove("selectedAudioDeviceUID");
                // The choice is removed before this line, so the key is no longer taken from the
                // chosen headset. round is 6, 12, 18, 24, 30 here, which gives the volumes 0.6,
                // 0.2, 0.8, 0.4 and 0.
                world.settings.setVolumeForDevice(0.1f * (round % 10), manager->currentDeviceKey());
                world.center.post(SettingsEngine::volumeDidChange);
                break;
        }
        // The deadline is checked inside the timer work because loop.run() blocks this thread
        // until something calls quit().
        if (Clock::now() > deadline) {
            loop.quit();
        }
    });
    loop.run();
    mainWork->cancel();
    // The timer is cancelled first, then the workers are told to stop and joined, so the checks
    // below read the counters with no worker still running.
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }

    EXPECT_GT(requests.load(), 0u);
    EXPECT_GT(renders.load(), 0u);
    // More than ten streams means that rebuilds really happened during the run, so the test cannot
    // pass on a queue that was built once and left alone.
    EXPECT_GT(audio.streamsCreated(), 10u);
    // The manager holds on to *devices, so it is destroyed first. After that no stream may be left
    // alive in the fake audio system.
    manager.reset();
    EXPECT_EQ(audio.liveStreamCount(), 0u);
    devices.reset();
}

}  // namespace
}  // namespace clatterly::test
