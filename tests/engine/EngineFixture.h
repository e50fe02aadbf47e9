/*
 * Supplies test sounds and a fixture that runs a real SoundManager and AudioDeviceManager over a
 * fake audio system. A test first adjusts devices and stored settings, then calls start(),
 * installs its sounds and pulls buffers with render(). Work handed to the dispatcher runs only
 * when the test drives it. The library and render helpers need start() to have run, because the
 * managers do not exist before.
 */
#pragma once

#include "base/Log.h"
#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "engine/LatencyTracker.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "settings/SettingsEngine.h"
#include "support/FakeAudioSystem.h"
#include "support/SettingsWorld.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace clatterly::test {

// Interleaved stereo samples where frame i holds (left, right) = (i + 1, -(i + 1)) / scale,
// so every mixed value tells which frame it came from.
inline PCMSound rampSound(int64_t frames, float scale = 1000.0f) {
    // Two samples per frame. With the default scale, a left value of 0.005 comes from frame 4, and
    // values pass 1.0 from frame 1000 on, so longer sounds may want a larger scale.
    auto data = std::make_shared<std::vector<float>>(static_cast<size_t>(2 * frames));
    for (int64_t i = 0; i < frames; ++i) {
        (*data)[2 * i] = static_cast<float>(i + 1) / scale;
        (*data)[2 * i + 1] = -static_cast<float>(i + 1) / scale;
    }
    return PCMSound{std::move(data), frames};
}

inline PCMSound constantSound(int64_t frames, float value) {
    auto data = std::make_shared<std::vector<float>>(static_cast<size_t>(2 * frames), value);
    return PCMSound{std::move(data), frames};
}

// The engine over fakes on the virtual clock. One device, "Speakers" (id 10) at 44 100 Hz,
// is the system default. Adjust audio and settings before start().
class EngineFixture : public ::testing::Test {
  protected:
    static constexpr AudioDeviceID kSpeakers = 10;
    static constexpr AudioDeviceID kHeadset = 20;

    EngineFixture() : latency(dispatcher) {
        audio.addDevice(FakeAudioSystem::makeDevice("sink.speakers", "Speakers", kSpeakers, 44100));
        audio.setDefaultOutputDevice(kSpeakers);
    }

    // The sound manager was built on *devices, so it has to be destroyed first.
    ~EngineFixture() override {
        manager.reset();
        devices.reset();
    }

    void start() {
        devices = std::make_unique<AudioDeviceManager>(audio, dispatcher, center);
        manager =
            std::make_unique<SoundManager>(dispatcher, center, settings, audio, *devices, latency);
        // Runs the latency tracker's store, so only timers stay pending.
        dispatcher.drain();
    }

    // Adds the device without making it the default, which stays with the speakers until a test
    // changes it.
    void addHeadset(double rate = 48000) {
        audio.addDevice(FakeAudioSystem::makeDevice("sink.headset", "Headset", kHeadset, rate));
    }

    // Settings written straight to the store post no notification.
    void storeIdleTimeout(double seconds) { store.setDouble("idleTimeoutSeconds", seconds); }
    void storeBufferSize(int64_t frames) { store.setInteger("audioBufferSize", frames); }
    void storeCutPrevious(bool cut) { store.setBool("cutPreviousKeySound", cut); }
    void storeSelectedDevice(const std::string& uid) {
        store.setString("selectedAudioDeviceUID", uid);
    }
    void storeVolume(const std::string& key, double volume) {
        // Reads the stored object and puts it back with one key changed, so volumes set earlier
        // for other devices survive.
        auto volumes = store.object("perDeviceVolume").value_or(nlohmann::json::object());
        volumes[key] = volume;
        store.setObject("perDeviceVolume", volumes);
    }

    void setKeyboardLibrary(std::map<std::string, PCMSound> sounds) {
        auto library = std::make_shared<SoundLibrary>();
        for (auto& [name, sound] : sounds) {
            library->emplace(name, sound);
        }
        manager->libraries().replaceKeyboard(std::move(library));
    }

    void setMouseLibrary(MouseButtonEvent event, std::vector<PCMSound> sounds) {
        // The new library holds this one event only, so two calls do not build up a library with
        // both events.
        auto library = std::make_shared<MouseSoundLibrary>();
        (*library)[event] = std::move(sounds);
        manager->libraries().replaceMouse(std::move(library));
    }

    FakeOutputStream& stream() {
        FakeOutputStream* latest = audio.latestStream();
        EXPECT_NE(latest, nullptr);
        return *latest;
    }

    // Renders one buffer through the current stream's callback and returns its samples.
    std::vector<float> render() {
        OutputBuffer* buffer = stream().playNext();
        EXPECT_NE(buffer, nullptr);
        if (buffer == nullptr) {
            return {};
        }
        // byteSize counts bytes: 4096 bytes give 1024 floats, which are 512 stereo frames. The
        // samples are copied, so the result stays valid when the stream moves on.
        return std::vector<float>(buffer->data, buffer->data + buffer->byteSize / sizeof(float));
    }

    size_t countLogs(const std::string& text) const { return logs.count(text); }

    LogCapture logs;
    TempHome home;
    ManualDispatcher dispatcher;
    // Built from dispatcher and home, so both must be declared above it; the four references below
    // point into it.
    SettingsWorld world{dispatcher, home.configDir() / "settings.json"};
    NotificationCenter& center = world.center;
    SettingsStore& store = world.store;
    AppStateManager& appState = world.appState;
    SettingsManager& settings = world.settings;
    FakeAudioSystem audio;
    LatencyTracker latency;
    std::unique_ptr<AudioDeviceManager> devices;
    std::unique_ptr<SoundManager> manager;
};

}  // namespace clatterly::test
