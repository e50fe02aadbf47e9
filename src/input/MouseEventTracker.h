#pragma once

#include "base/NotificationCenter.h"
#include "engine/MouseButtonEvent.h"
#include "platform/InputSource.h"

#include <functional>
#include <memory>
#include <mutex>

namespace clatterly {

class AppStateManager;
class Dispatcher;
class SettingsManager;

// Turns presses and releases of the left and right mouse buttons into mouse sounds. Its tap
// only listens, and exists only while "mouseSoundEnabled" is on: the tracker follows
// "mouseSoundDidChange". Cleaning mode does not affect the mouse.
//
// Construction, updateTapState, start and destruction: main thread. handleMouseEvent runs
// on the input source's reader thread and touches no state of the tracker.
class MouseEventTracker {
  public:
    // Called on the user-interactive queue, several at a time, with the time the event
    // happened (InputEvent::timestampMs).
    using PlayMouseSound = std::function<void(MouseButtonEvent event, double eventTimeMs)>;

    MouseEventTracker(InputSource& source, SettingsManager& settings, AppStateManager& appState,
                      NotificationCenter& center, Dispatcher& dispatcher,
                      std::function<bool()> isMusicAppPlaying, PlayMouseSound playMouseSound);
    ~MouseEventTracker();

    MouseEventTracker(const MouseEventTracker&) = delete;
    MouseEventTracker& operator=(const MouseEventTracker&) = delete;

    // Installs the tap when the setting is on, removes it when it is off.
    void updateTapState();

    // Installs the tap unless one is installed; on failure writes "Failed to create mouse
    // event tap." to standard output.
    void start();
    bool hasTap() const;

    TapDisposition handleMouseEvent(const InputEvent& event);

  private:
    void removeTap();

    InputSource& source_;
    SettingsManager& settings_;
    AppStateManager& appState_;
    Dispatcher& dispatcher_;
    std::function<bool()> isMusicAppPlaying_;
    std::shared_ptr<const PlayMouseSound> playMouseSound_;

    mutable std::mutex tapMutex_;
    std::unique_ptr<InputTap> eventMonitor_;
    ScopedObserver settingsObserver_;
};

}  // namespace clatterly
