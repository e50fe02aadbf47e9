#include "input/KeyboardEventTracker.h"

#include "base/Dispatcher.h"
#include "base/MainThread.h"
#include "base/StdoutChannel.h"
#include "control/GlobalShortcutFacility.h"
#include "control/UtilityManager.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsManager.h"

namespace clatterly {

namespace {

constexpr uint64_t kKeyboardEventMask = inputEventMaskBit(InputEventType::keyDown) |
                                        inputEventMaskBit(InputEventType::keyUp) |
                                        inputEventMaskBit(InputEventType::flagsChanged) |
                                        inputEventMaskBit(InputEventType::systemDefined);

constexpr double kRapidEventWindowMs = 10.0;
constexpr int64_t kCapsLock = 57;

struct CodePair {
    int64_t from;
    int64_t to;
};

// Media key types to the function key of the same top-row position.
constexpr CodePair kMediaKeyFunctionCodes[] = {
    {3, 122},   // brightness down: F1
    {2, 120},   // brightness up: F2
    {13, 118},  // launch panel: F4
    {22, 96},   // illumination down: F5
    {21, 97},   // illumination up: F6
    {18, 98},   // previous: F7
    {16, 100},  // play: F8
    {17, 101},  // next: F9
    {7, 109},   // mute: F10
    {1, 103},   // sound down: F11
    {0, 111},   // sound up: F12
};

// Key codes that keyboards with printed special functions send for the top row.
constexpr CodePair kSpecialKeyFunctionCodes[] = {
    {145, 122}, {144, 120}, {160, 99},  {131, 118}, {130, 118}, {176, 96},  {177, 97},
    {180, 98},  {179, 100}, {178, 101}, {173, 109}, {174, 103}, {175, 111},
};

template <size_t N>
std::optional<int64_t> lookUp(const CodePair (&table)[N], int64_t code) {
    for (const auto& pair : table) {
        if (pair.from == code) {
            return pair.to;
        }
    }
    return std::nullopt;
}

}  // namespace

KeyboardEventTracker::KeyboardEventTracker(InputSource& source, UtilityManager& utility,
                                           const GlobalShortcutFacility& shortcuts,
                                           SettingsManager& settings, NotificationCenter& center,
                                           Dispatcher& dispatcher,
                                           std::function<bool()> isMusicAppPlaying,
                                           PlayKeySound playKeySound)
    : source_(source),
      utility_(utility),
      shortcuts_(shortcuts),
      settings_(settings),
      dispatcher_(dispatcher),
      isMusicAppPlaying_(std::move(isMusicAppPlaying)),
      playKeySound_(std::make_shared<const PlayKeySound>(std::move(playKeySound))) {
    // Cleaning mode changes on any thread (settings window, shortcut, this tracker); the
    // grab follows at once so the keyboard is taken away for exactly as long as it is on.
    cleaningModeObserver_ = ScopedObserver(
        center,
        center.addObserver(SettingsEngine::cleaningModeDidChange, [this] { applyKeyboardGrab(); }));
}

KeyboardEventTracker::~KeyboardEventTracker() {
    cleaningModeObserver_.reset();
    stop();
}

void KeyboardEventTracker::start() {
    assertMainThread(dispatcher_);
    stop();
    lastEventTime_ = dispatcher_.now() * 1000.0;
    auto tap = source_.createTap(kKeyboardEventMask, TapOptions::Default,
                                 [this](const InputEvent& event) { return handleEvent(event); });
    if (!tap) {
        StdoutChannel::writeLine("Failed to create event tap.");
        return;
    }
    tap->setGrabsKeyboard(utility_.isCleaningMode());
    std::lock_guard lock(tapMutex_);
    eventMonitor_ = std::move(tap);
}

void KeyboardEventTracker::stop() {
    assertMainThread(dispatcher_);
    std::unique_ptr<InputTap> tap;
    {
        std::lock_guard lock(tapMutex_);
        tap = std::move(eventMonitor_);
    }
    // The tap goes here, outside the lock, after a call in progress has returned; that call
    // may itself be waiting for the lock in applyKeyboardGrab.
}

bool KeyboardEventTracker::isRunning() const {
    std::lock_guard lock(tapMutex_);
    return eventMonitor_ != nullptr;
}

void KeyboardEventTracker::applyKeyboardGrab() {
    std::lock_guard lock(tapMutex_);
    if (eventMonitor_) {
        eventMonitor_->setGrabsKeyboard(utility_.isCleaningMode());
    }
}

TapDisposition KeyboardEventTracker::handleEvent(const InputEvent& event) {
    if (event.type == InputEventType::tapDisabledByTimeout ||
        event.type == InputEventType::tapDisabledByUserInput) {
        // The source is gone for good; keys stay silent until a new tracker is started.
        dispatcher_.asyncMain([this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock()) {
                stop();
            }
        });
        return TapDisposition::Swallow;
    }

    const int64_t keyCode = event.keyCode;

    if (utility_.isCleaningMode()) {
        if (event.type == InputEventType::keyDown) {
            const auto shortcut = shortcuts_.shortcut(ShortcutName::toggleCleaningMode);
            if (shortcut && shortcut->matches(keyCode, event.flags)) {
                utility_.toggleCleaningMode();
            }
        }
        return TapDisposition::Swallow;
    }

    if (settings_.ignoreRapidKeyEvents()) {
        const double now = event.timestampMs;
        const bool rapid = now - lastEventTime_ <= kRapidEventWindowMs;
        lastEventTime_ = now;
        if (rapid) {
            return TapDisposition::Pass;
        }
    }

    if (isMusicAppPlaying_ && isMusicAppPlaying_() && settings_.autoMuteOnMusicPlayback()) {
        return TapDisposition::Pass;
    }

    int64_t code = keyCode;
    bool isDown = true;
    switch (event.type) {
        case InputEventType::keyDown:
            if (event.keyIsDown) {
                // The source tells a repeat from a press. A key whose release was swallowed
                // (cleaning mode) or filtered out stays in pressedKeys, yet its next press is
                // a press and sounds.
                if (event.isRepeat) {
                    return TapDisposition::Pass;
                }
                pressedKeys_.insert(keyCode);
            } else if (!pressedKeys_.insert(keyCode).second) {
                return TapDisposition::Pass;  // auto-repeat
            }
            break;
        case InputEventType::keyUp:
            pressedKeys_.erase(keyCode);
            isDown = false;
            break;
        case InputEventType::flagsChanged:
            if (settings_.disableModifierKeys()) {
                return TapDisposition::Pass;
            }
            // Caps Lock sounds as a press each time it changes and never counts as held.
            if (keyCode == kCapsLock) {
                break;
            }
            if (event.keyIsDown) {
                // The true direction: a modifier whose press was swallowed in cleaning mode
                // sounds as the release it is.
                isDown = *event.keyIsDown;
                if (isDown) {
                    pressedKeys_.insert(keyCode);
                } else {
                    pressedKeys_.erase(keyCode);
                }
            } else {
                // Without it, every other event of a modifier is taken for its release.
                isDown = pressedKeys_.insert(keyCode).second;
                if (!isDown) {
                    pressedKeys_.erase(keyCode);
                }
            }
            break;
        case InputEventType::systemDefined: {
            const auto function =
                functionKeyCodeForSystemEvent(event.subtype, event.data1, keyCode);
            if (!function) {
                return TapDisposition::Pass;
            }
            code = *function;
            break;
        }
        default:
            return TapDisposition::Pass;
    }

    dispatcher_.async(Queue::UserInteractive,
                      [play = playKeySound_, code, isDown, time = event.timestampMs] {
                          (*play)(code, isDown, time);
                      });
    return TapDisposition::Pass;
}

std::optional<int64_t> KeyboardEventTracker::functionKeyCodeForSystemEvent(int16_t subtype,
                                                                           int64_t data1,
                                                                           int64_t keyCode) {
    // Only presses of media keys: key state down, repeat bit clear.
    if (subtype != SystemDefinedEvent::auxControlButtons || (data1 & 0xFF01) != 0x0A00) {
        return std::nullopt;
    }
    const int64_t keyType = (data1 & 0xFFFFFFFF) >> 16;
    if (auto hit = lookUp(kMediaKeyFunctionCodes, keyType)) {
        return hit;
    }
    if (auto hit = lookUp(kSpecialKeyFunctionCodes, keyType)) {
        return hit;
    }
    if (auto hit = lookUp(kSpecialKeyFunctionCodes, keyCode)) {
        return hit;
    }
    return lookUp(kMediaKeyFunctionCodes, keyCode);
}

}  // namespace clatterly
