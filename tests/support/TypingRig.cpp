/*
 * Assembles the program's typing path around a private X server and sound server, and takes it
 * down again in a fixed order. Key events go from the X11 source through the probe and the
 * trackers to the sound engine or sound manager, whose sound ends in a sink that a recorder can
 * listen to. The calling thread starts the servers, settings and dispatcher, while the input and
 * sound parts are built and destroyed on the main loop through onMain. Teardown stops the input
 * first, then drains the playback pool, then removes the sound parts, and ends the loop last.
 */
#include "support/TypingRig.h"

#include "app/LinuxAudioSystem.h"
#include "base/Log.h"
#include "base/NotificationCenter.h"
#include "base/ThreadedDispatcher.h"
#include "control/GlobalShortcutFacility.h"
#include "control/UtilityManager.h"
#include "engine/LatencyTracker.h"
#include "engine/SoundEngine.h"
#include "engine/SoundManager.h"
#include "input/KeyboardEventTracker.h"
#include "input/MouseEventTracker.h"
#include "monitors/AudioDeviceManager.h"
#include "platform/linux/x11/X11InputSource.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "soundpacks/SoundLibraryLoader.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "soundpacks/SoundpackLibrary.h"
#include "soundpacks/SoundpackManager.h"
#include "support/PulseServer.h"
#include "support/SettingsWorld.h"
#include "support/SinkRecorder.h"
#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

namespace clatterly::test {

namespace {

// Sizes the dispatcher's pool and the latch in drainPool, and the two must agree: with a larger
// latch than pool, drainPool would wait forever.
constexpr unsigned kPoolThreads = 2;
// Written both into the pack and into the keyboard setting, which is how the pack becomes the
// current one.
constexpr const char* kClickPackId = "5B0E3C55-2D4B-4B51-9A3C-6E2C1C0D7A10";

// Counts key events ahead of every other tap.
class KeyProbe {
  public:
    // Passes the event on so that the trackers still get it. The lock is there because tests read
    // the count from another thread.
    TapDisposition operator()(const InputEvent&) {
        std::lock_guard lock(mutex_);
        ++seen_;
        changed_.notify_all();
        return TapDisposition::Pass;
    }
    int seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // count is a total since the rig started, not a number of further events: after 3 events,
    // waitFor(3) returns at once and waitFor(4) waits for one more. False after ten seconds.
    bool waitFor(int count) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_ >= count; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int seen_ = 0;
};

// A 10 ms click whose first sample is loud, for key downs only.
void installClickPack(const std::filesystem::path& customFolder) {
    ConfigSpec spec;
    spec.id = kClickPackId;
    spec.name = "Click";
    spec.sounds["default"] = {{"click.wav"}, {}};
    const auto folder = writePack(customFolder / "click", spec);
    // A fixed seed gives the same noise on each run.
    uint32_t state = 12345;
    // 480 frames at 48000 Hz are the 10 ms, in two channels.
    writeAudio(folder / "click.wav", TypingRig::sampleRate, 2, 480, AudioFormat::WavFloat,
               [&state](int64_t frame, int) {
                   state = state * 1664525u + 1013904223u;
                   // Dropping 8 bits leaves 24, which a float holds exactly; dividing by 2^24 and
                   // stretching gives -1 up to just below 1, so 8388608 becomes 0.5 and then 0.
                   // Scaled by 0.6, the noise stays clear of the 0.9 in the first frame, and a
                   // threshold between the two finds just the start of a click.
                   const float noise = static_cast<float>(state >> 8) / (1u << 24) * 2 - 1;
                   return frame == 0 ? 0.9f : 0.6f * noise;
               });
}

// Polls for the idle time plus ten seconds, so a timeout of 5 gives up after 15. The word is
// looked for in the whole listing, which is enough because the rig sets up a single sink.
void waitForSinkSuspended(PulseServer& pulse, int timeoutSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds + 10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string sinks = pulse.pactl({"list", "short", "sinks"});
        if (sinks.find("SUSPENDED") != std::string::npos) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the sink did not suspend");
}

}  // namespace

// Members are destroyed in reverse order. home stands before the servers, so the temporary folders
// are in the environment while they are constructed and stay until they are gone.
struct TypingRig::Parts {
    LogCapture logs;  // keeps the engine's lines out of the test output
    TempHome home;
    XvfbServer x;
    PulseServer pulse{{{TypingRig::sinkName, "Speakers"}}};
    std::unique_ptr<SinkRecorder> recorder;

    RunLoop loop;
    std::thread mainThread;
    std::unique_ptr<ThreadedDispatcher> dispatcher;
    std::unique_ptr<SettingsWorld> world;
    std::unique_ptr<UtilityManager> utility;
    std::unique_ptr<GlobalShortcutFacility> shortcuts;

    // Built and destroyed on the main loop.
    std::unique_ptr<LinuxAudioSystem> audio;
    std::unique_ptr<AudioDeviceManager> devices;
    std::unique_ptr<LatencyTracker> latency;
    std::unique_ptr<SoundManager> manager;
    std::unique_ptr<SoundpackConfigManager> configs;
    std::unique_ptr<SoundLibraryLoader> loader;
    std::unique_ptr<SoundpackManager> soundpacks;
    std::unique_ptr<SoundEngine> engine;
    std::unique_ptr<X11InputSource> source;
    // Declared before probeTap, which refers to it, so it outlives the tap.
    KeyProbe probe;
    std::unique_ptr<InputTap> probeTap;
    std::unique_ptr<KeyboardEventTracker> keyboard;
    std::unique_ptr<MouseEventTracker> mouse;

    // Blocks until work has run, which is why capturing by reference is fine here. Call it from a
    // thread other than the main loop's, which would otherwise wait for itself.
    void onMain(const std::function<void()>& work) {
        std::promise<void> done;
        dispatcher->asyncMain([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Returns once every playback request queued so far has finished: each pool thread
    // takes one of these tasks only after the work queued before it.
    void drainPool() {
        // Shared ownership keeps both latches alive for tasks that are still leaving wait() when
        // this function has returned.
        auto all = std::make_shared<std::latch>(kPoolThreads);
        auto release = std::make_shared<std::latch>(1);
        for (unsigned i = 0; i < kPoolThreads; ++i) {
            // A task holds its thread until release opens, so one thread cannot take two of them.
            // With two threads, all falls from 2 to 0 only when both are here, and so done with
            // earlier work.
            dispatcher->async(Queue::UserInteractive, [all, release] {
                all->count_down();
                release->wait();
            });
        }
        all->wait();
        release->count_down();
    }
};

TypingRig::TypingRig(Options options) : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    if (!p.x.running()) {
        throw std::runtime_error("Xvfb: " + p.x.error());
    }
    if (options.suspendOnIdleSeconds > 0) {
        p.pulse.pactl({"load-module", "module-suspend-on-idle",
                       "timeout=" + std::to_string(options.suspendOnIdleSeconds)});
    }
    if (options.record) {
        p.recorder =
            std::make_unique<SinkRecorder>(sinkName, sampleRate, 128, options.recorderMode);
    }
    // Waits only where nothing of the rig keeps the sink busy: without a recorder, or with a
    // passive one. A pinned recorder would let this run into its timeout.
    if (options.suspendOnIdleSeconds > 0 &&
        (!options.record || options.recorderMode == SinkRecorder::Mode::Passive)) {
        // The program starts as on a desktop where nothing played for a while.
        waitForSinkSuspended(p.pulse, options.suspendOnIdleSeconds);
    }
    p.mainThread = std::thread([&p] { p.loop.run(); });
    p.dispatcher = std::make_unique<ThreadedDispatcher>(p.loop, kPoolThreads);
    p.world = std::make_unique<SettingsWorld>(*p.dispatcher, p.home.configDir() / "settings.json");
    // Stored before the sound manager is built, so the value is in place when the audio parts
    // start.
    p.world->store.setInteger("audioBufferSize", options.audioBufferSize);
    p.utility = std::make_unique<UtilityManager>(p.world->center);
    p.shortcuts = std::make_unique<GlobalShortcutFacility>(p.world->store, *p.dispatcher);

    const SoundpackLocations locations = SoundpackLocations::current();
    // The pack must be on disk and chosen before activateCurrentSoundpacks() runs below.
    if (options.clickPack) {
        installClickPack(locations.customFolder());
        p.world->store.setString(SoundpackManager::keyboardSettingsKey, kClickPackId);
    }

    // The order follows the references: each part is handed objects that already exist, and the
    // input comes last, when the engine is ready to play.
    p.onMain([&] {
        p.audio = std::make_unique<LinuxAudioSystem>("Clatterly typing test");
        p.devices = std::make_unique<AudioDeviceManager>(*p.audio, *p.dispatcher, p.world->center);
        p.latency = std::make_unique<LatencyTracker>(*p.dispatcher);
        p.manager = std::make_unique<SoundManager>(
            *p.dispatcher, p.world->center, p.world->settings, *p.audio, *p.devices, *p.latency);
        p.configs = std::make_unique<SoundpackConfigManager>(p.manager->libraries(), locations);
        // A callback rather than a number, so the loader gets the rate the manager has when it
        // asks.
        p.loader = std::make_unique<SoundLibraryLoader>(
            p.manager->libraries(), [&p] { return p.manager->sampleRate(); }, locations);
        p.soundpacks = std::make_unique<SoundpackManager>(p.world->store, p.world->center,
                                                          *p.configs, *p.loader, locations);
        p.soundpacks->activateCurrentSoundpacks();
        p.engine = std::make_unique<SoundEngine>(p.world->appState, p.world->settings, *p.manager,
                                                 [&p](const std::string& key, bool isUp) {
                                                     return p.configs->soundFilesForKey(key, isUp);
                                                 });

        p.source = std::make_unique<X11InputSource>(p.x.display());
        // Created ahead of the trackers, so it counts events that they might swallow. std::ref is
        // needed because the probe holds a mutex and cannot be copied, and because seen() reads
        // this very object.
        p.probeTap = p.source->createTap(0x5C00, TapOptions::Default, std::ref(p.probe));
        p.keyboard = std::make_unique<KeyboardEventTracker>(
            *p.source, *p.utility, *p.shortcuts, p.world->settings, p.world->center, *p.dispatcher,
            [] { return false; },
            [&p](int64_t code, bool down, double) {
                p.engine->playKeySound(code, down, std::nullopt);
            });
        p.keyboard->start();
        p.mouse = std::make_unique<MouseEventTracker>(
            *p.source, p.world->settings, p.world->appState, p.world->center, *p.dispatcher,
            [] { return false; },
            [&p](MouseButtonEvent event, double) { p.manager->playMouseSound(event); });
        p.mouse->updateTapState();
        p.shortcuts->start(*p.source);
    });
    // Checked here rather than inside onMain, so the exception reaches the caller of the
    // constructor and not the loop thread.
    if (!p.keyboard->isRunning()) {
        throw std::runtime_error("the keyboard tracker did not start");
    }
    // The chosen pack's sounds are decoded in the background; typing starts once they are in.
    if (p.soundpacks->currentKeyboardSoundpack() &&
        !waitFor([&p] { return p.configs->keyboardConfig() != nullptr; })) {
        throw std::runtime_error("the keyboard soundpack did not load");
    }
}

// Input goes first so that no new key can ask for a sound. The pool is drained next, because a
// request still running there could use the engine or the manager after they are gone.
TypingRig::~TypingRig() {
    Parts& p = *parts_;
    p.onMain([&] {
        p.shortcuts->stop();
        p.mouse.reset();
        p.keyboard.reset();
        p.probeTap.reset();
        p.source.reset();
    });
    p.drainPool();
    // The reverse of the building order, so a part goes before the ones it refers to.
    p.onMain([&] {
        p.engine.reset();
        p.soundpacks.reset();
        p.loader.reset();
        p.configs.reset();
        p.manager.reset();
        p.latency.reset();
        p.devices.reset();
        p.audio.reset();
    });
    p.recorder.reset();
    // The loop may stop only after the last onMain, which would otherwise wait for work that
    // nobody runs. The dispatcher goes once the loop's thread has ended.
    p.loop.quit();
    p.mainThread.join();
    p.dispatcher.reset();
}

const std::string& TypingRig::display() const {
    return parts_->x.display();
}

// Needs a rig built with Options::record; otherwise there is no recorder to refer to.
SinkRecorder& TypingRig::recorder() {
    return *parts_->recorder;
}

PulseServer& TypingRig::pulse() {
    return parts_->pulse;
}

void TypingRig::onMain(const std::function<void()>& work) {
    parts_->onMain(work);
}

SettingsStore& TypingRig::store() {
    return parts_->world->store;
}
SettingsManager& TypingRig::settings() {
    return parts_->world->settings;
}
UtilityManager& TypingRig::utility() {
    return *parts_->utility;
}
GlobalShortcutFacility& TypingRig::shortcuts() {
    return *parts_->shortcuts;
}
MouseEventTracker& TypingRig::mouse() {
    return *parts_->mouse;
}
SoundManager& TypingRig::soundManager() {
    return *parts_->manager;
}
SoundpackConfigManager& TypingRig::configs() {
    return *parts_->configs;
}

int TypingRig::keyEventsSeen() const {
    return parts_->probe.seen();
}

bool TypingRig::waitForKeyEvents(int count) const {
    return parts_->probe.waitFor(count);
}

// The arguments become part of a shell line, so several words and shell quoting work as they do in
// a terminal. A non-zero exit status throws.
void TypingRig::xdotool(const std::string& arguments) {
    const std::string command = "DISPLAY=" + display() + " xdotool " + arguments;
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

std::vector<size_t> findOnsets(const std::vector<float>& channel, float threshold,
                               size_t silentFrames) {
    std::vector<size_t> onsets;
    // Starting with a full count of quiet frames lets a loud first frame be an onset. With
    // threshold 0.5 and silentFrames 2, the samples 0.9, 0, 0.8, 0, 0, 0.7 give 0 and 5: the 0.8
    // follows just one quiet frame and belongs to the first sound.
    size_t quiet = silentFrames;
    for (size_t i = 0; i < channel.size(); ++i) {
        if (std::abs(channel[i]) >= threshold) {
            if (quiet >= silentFrames) {
                onsets.push_back(i);
            }
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

}  // namespace clatterly::test
