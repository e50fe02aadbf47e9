#pragma once

#include "base/NotificationCenter.h"
#include "platform/InputSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace clatterly {

class Dispatcher;
class GlobalShortcutFacility;
class SettingsManager;
class UtilityManager;

// Decides for every key event of the whole desktop whether it makes a sound. The gates, in
// order: cleaning mode (swallows everything and recognises its own shortcut, since a
// swallowed event never reaches the shortcut facility), the 10 ms rapid-event filter,
// auto-mute while a music player plays, then the rules per event type (auto-repeat
// suppression, modifier keys, Caps Lock, media keys as function keys). It never changes an
// event. While cleaning mode is on, its tap takes the keyboard from the rest of the desktop.
//
// start, stop and destruction: main thread. handleEvent runs on the input source's reader
// thread, and pressedKeys and lastEventTime belong to that thread while a tap is installed.
class KeyboardEventTracker {
  public:
    // Called on the user-interactive queue, several at a time, with the time the event
    // happened (InputEvent::timestampMs).
    using PlayKeySound = std::function<void(int64_t keyCode, bool isKeyDown, double eventTimeMs)>;

    KeyboardEventTracker(InputSource& source, UtilityManager& utility,
                         const GlobalShortcutFacility& shortcuts, SettingsManager& settings,
                         NotificationCenter& center, Dispatcher& dispatcher,
                         std::function<bool()> isMusicAppPlaying, PlayKeySound playKeySound);
    ~KeyboardEventTracker();

    KeyboardEventTracker(const KeyboardEventTracker&) = delete;
    KeyboardEventTracker& operator=(const KeyboardEventTracker&) = delete;

    // Installs the tap; on failure writes "Failed to create event tap." to standard output.
    void start();
    void stop();
    bool isRunning() const;

    TapDisposition handleEvent(const InputEvent& event);

    // The media keys' function-key code, or none for releases, repeats and unknown keys.
    static std::optional<int64_t> functionKeyCodeForSystemEvent(int16_t subtype, int64_t data1,
                                                                int64_t keyCode);

    const std::unordered_set<int64_t>& pressedKeys() const { return pressedKeys_; }
    double lastEventTime() const { return lastEventTime_; }

  private:
    void releaseTap();
    void applyKeyboardGrab();

    InputSource& source_;
    UtilityManager& utility_;
    const GlobalShortcutFacility& shortcuts_;
    SettingsManager& settings_;
    Dispatcher& dispatcher_;
    std::function<bool()> isMusicAppPlaying_;
    std::shared_ptr<const PlayKeySound> playKeySound_;

    mutable std::mutex tapMutex_;
    std::unique_ptr<InputTap> eventMonitor_;

    std::unordered_set<int64_t> pressedKeys_;
    double lastEventTime_ = 0;  // milliseconds of the monotonic clock

    // Lets work posted to the main queue find out that the tracker is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    ScopedObserver cleaningModeObserver_;
};

}  // namespace clatterly
