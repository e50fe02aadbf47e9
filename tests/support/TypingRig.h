#pragma once

#include "platform/InputSource.h"
#include "support/SinkRecorder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace clatterly {
class GlobalShortcutFacility;
class MouseEventTracker;
class SettingsManager;
class SettingsStore;
class SoundManager;
class SoundpackConfigManager;
class UtilityManager;
}  // namespace clatterly

namespace clatterly::test {

class PulseServer;
class XvfbServer;

// The whole road of a key press with real parts: a private X server (Xvfb) whose XTest
// presses the X11 back end reads, the keyboard and mouse trackers, the shortcut facility
// and cleaning mode, the sound engine with the current soundpacks, and a private PulseAudio
// server whose null sink is recorded. Everything runs on the production dispatcher: a main
// loop thread of its own and the playback pool.
class TypingRig {
  public:
    struct Options {
        uint32_t audioBufferSize = 256;
        // A pack of one 10 ms click on every key down and nothing on key up, whose first
        // sample is loud; otherwise the first built-in keyboard pack.
        bool clickPack = false;
        // Record the sink (the CPU measurements leave it out).
        bool record = true;
        // How the recorder listens; Passive leaves the sink to the engine's stream.
        SinkRecorder::Mode recorderMode = SinkRecorder::Mode::Pinned;
        // When above 0, the server suspends the sink after this many idle seconds
        // (module-suspend-on-idle, as desktops have it; their default is 5).
        int suspendOnIdleSeconds = 0;
    };

    static constexpr const char* sinkName = "clatterly-test";
    static constexpr uint32_t sampleRate = 48000;

    explicit TypingRig(Options options);
    ~TypingRig();
    TypingRig(const TypingRig&) = delete;
    TypingRig& operator=(const TypingRig&) = delete;

    const std::string& display() const;
    SinkRecorder& recorder();
    PulseServer& pulse();

    // Runs work on the main loop and waits for it.
    void onMain(const std::function<void()>& work);

    SettingsStore& store();
    SettingsManager& settings();
    UtilityManager& utility();
    GlobalShortcutFacility& shortcuts();
    MouseEventTracker& mouse();
    SoundManager& soundManager();
    SoundpackConfigManager& configs();

    // Key events the X11 back end delivered, counted before any tap could swallow them.
    int keyEventsSeen() const;
    bool waitForKeyEvents(int count) const;

    // Runs xdotool against the X server and waits for it.
    void xdotool(const std::string& arguments);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Where sounds start in a recording: frames whose magnitude reaches `threshold` after at
// least `silentFrames` frames below it (or at the very start).
std::vector<size_t> findOnsets(const std::vector<float>& channel, float threshold,
                               size_t silentFrames);

}  // namespace clatterly::test
