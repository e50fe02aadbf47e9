/*
 * Turns mouse button presses and releases into sound callbacks. A settings notification, delivered
 * on the main queue as updateTapState requires, installs or removes a listen-only tap. Events from
 * that tap pass the enabled and auto-mute checks, and those that remain are posted to the
 * user-interactive queue. Construction alone installs no tap: updateTapState or start has to run
 * first.
 */
#include "input/MouseEventTracker.h"

#include "base/Dispatcher.h"
#include "base/MainThread.h"
#include "base/StdoutChannel.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsManager.h"

namespace clatterly {

namespace {
constexpr uint64_t kMouseEventMask = inputEventMaskBit(InputEventType::leftMouseDown) |
                                     inputEventMaskBit(InputEventType::leftMouseUp) |
                                     inputEventMaskBit(InputEventType::rightMouseDown) |
                                     inputEventMaskBit(InputEventType::rightMouseUp);
}  // namespace

MouseEventTracker::MouseEventTracker(InputSource& source, SettingsManager& settings,
                                     AppStateManager& appState, NotificationCenter& center,
                                     Dispatcher& dispatcher,
                                     std::function<bool()> isMusicAppPlaying,
                                     PlayMouseSound playMouseSound)
    : source_(source),
      settings_(settings),
      appState_(appState),
      dispatcher_(dispatcher),
      isMusicAppPlaying_(std::move(isMusicAppPlaying)),
      playMouseSound_(std::make_shared<const PlayMouseSound>(std::move(playMouseSound))) {
    settingsObserver_ =
        ScopedObserver(center, center.addObserver(
                                   SettingsEngine::mouseSoundDidChange,
                                   [this] { updateTapState(); }, Delivery::MainQueue));
}

MouseEventTracker::~MouseEventTracker() {
    // The observer goes first; while registered, it could react to a settings change by installing
    // a new tap after the removal.
    settingsObserver_.reset();
    removeTap();
}

void MouseEventTracker::updateTapState() {
    assertMainThread(dispatcher_);
    if (settings_.mouseSoundEnabled()) {
        start();
    } else {
        removeTap();
    }
}

void MouseEventTracker::start() {
    // An installed tap is kept, even one whose source has lost its input, so replacing it takes a
    // removeTap first.
    if (hasTap()) {
        return;
    }
    auto tap =
        source_.createTap(kMouseEventMask, TapOptions::ListenOnly,
                          [this](const InputEvent& event) { return handleMouseEvent(event); });
    if (!tap) {
        StdoutChannel::writeLine("Failed to create mouse event tap.");
        return;
    }
    std::lock_guard lock(tapMutex_);
    eventMonitor_ = std::move(tap);
}

void MouseEventTracker::removeTap() {
    // Declared outside the locked block so that the old tap is destroyed after tapMutex_ is
    // released, and hasTap never waits for that teardown.
    std::unique_ptr<InputTap> tap;
    {
        std::lock_guard lock(tapMutex_);
        tap = std::move(eventMonitor_);
    }
}

bool MouseEventTracker::hasTap() const {
    std::lock_guard lock(tapMutex_);
    return eventMonitor_ != nullptr;
}

TapDisposition MouseEventTracker::handleMouseEvent(const InputEvent& event) {
    // A source that lost its input leaves the tap installed; sounds resume with a new tap.
    if (event.type > 0xFFFFFFFD) {
        return TapDisposition::Swallow;
    }
    if (!appState_.isEnabled()) {
        return TapDisposition::Pass;
    }
    if (isMusicAppPlaying_ && isMusicAppPlaying_() && settings_.autoMuteOnMusicPlayback()) {
        return TapDisposition::Pass;
    }
    if (event.type < InputEventType::leftMouseDown || event.type > InputEventType::rightMouseUp) {
        return TapDisposition::Pass;
    }
    // The cast relies on MouseButtonEvent numbering the four events in the same order as
    // InputEventType, each one lower; the range check above keeps other types out.
    const auto button = static_cast<MouseButtonEvent>(event.type - 1);
    // The task holds its own reference to the callback, so it can still run after the tracker is
    // destroyed.
    dispatcher_.async(
        Queue::UserInteractive,
        [play = playMouseSound_, button, time = event.timestampMs] { (*play)(button, time); });
    return TapDisposition::Pass;
}

}  // namespace clatterly
