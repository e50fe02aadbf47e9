/*
 * Matches key events against named combinations and queues the matching handler on the main queue.
 * An event enters through handleEvent, is offered to a recording in progress first, and is
 * compared with the shortcuts only if none takes it. mutex_ guards the combinations, handlers and
 * recording, while tapMutex_ guards only the tap. firedKey_ has no lock because handleEvent alone
 * touches it. Handlers and recording callbacks are queued rather than called in place, so they run
 * without these locks held.
 */
#include "control/GlobalShortcutFacility.h"

#include "base/Dispatcher.h"
#include "base/MainThread.h"
#include "settings/SettingsStore.h"

#include <nlohmann/json.hpp>

namespace clatterly {

namespace {

constexpr int64_t kEscape = 53;
constexpr int64_t kBackspace = 51;
constexpr int64_t kForwardDelete = 117;

// Shift is left out on purpose: Shift with a letter is still ordinary typing, so it does not make
// a recordable combination.
constexpr uint8_t kCommandLikeModifiers = controlModifier | optionModifier | commandModifier;

bool isFunctionKey(int64_t keyCode) {
    switch (keyCode) {
        case 122:
        case 120:
        case 99:
        case 118:
        case 96:
        case 97:
        case 98:
        case 100:
        case 101:
        case 109:
        case 103:
        case 111:
        case 105:
        case 107:
        case 113:
        case 106:
        case 64:
        case 79:
        case 80:
        case 90:
            return true;
        default:
            return false;
    }
}

}  // namespace

GlobalShortcutFacility::GlobalShortcutFacility(SettingsStore& store, Dispatcher& dispatcher,
                                               std::vector<std::string> names)
    : store_(store), dispatcher_(dispatcher) {
    // A name with nothing stored still gets an entry, with an empty value that matches no key.
    for (const auto& name : names) {
        auto stored = store_.object(storeKey(name));
        shortcuts_[name] = stored ? Shortcut::fromJson(*stored) : std::nullopt;
    }
}

// The tap's callback holds a bare `this`, so the tap has to go before any member does. Because
// stop() asserts the main thread, destruction belongs there too.
GlobalShortcutFacility::~GlobalShortcutFacility() {
    stop();
}

std::string GlobalShortcutFacility::storeKey(const std::string& name) {
    return "shortcut." + name;
}

std::optional<Shortcut> GlobalShortcutFacility::shortcut(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = shortcuts_.find(name);
    return it == shortcuts_.end() ? std::nullopt : it->second;
}

void GlobalShortcutFacility::setShortcut(const std::string& name,
                                         std::optional<Shortcut> shortcut) {
    {
        // The lock covers only the map, so key matching does not wait for the store. The new
        // combination is matched from here on, before it has been stored.
        std::lock_guard lock(mutex_);
        shortcuts_[name] = shortcut;
    }
    if (shortcut) {
        store_.setObject(storeKey(name), shortcut->toJson());
    } else {
        store_.remove(storeKey(name));
    }
}

void GlobalShortcutFacility::setKeyDownHandler(const std::string& name,
                                               std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    if (handler) {
        // Shared so that handleEvent can copy the pointer under the lock; a call already queued
        // keeps its function alive when the handler is replaced or removed.
        handlers_[name] = std::make_shared<const std::function<void()>>(std::move(handler));
    } else {
        handlers_.erase(name);
    }
}

bool GlobalShortcutFacility::start(InputSource& source) {
    assertMainThread(dispatcher_);
    std::lock_guard lock(tapMutex_);
    // A second start keeps the current tap and does not look at `source`; call stop() first to
    // change sources.
    if (tap_) {
        return true;
    }
    tap_ = source.createTap(
        inputEventMaskBit(InputEventType::keyDown) | inputEventMaskBit(InputEventType::keyUp),
        TapOptions::ListenOnly, [this](const InputEvent& event) { return handleEvent(event); });
    return tap_ != nullptr;
}

void GlobalShortcutFacility::stop() {
    assertMainThread(dispatcher_);
    std::unique_ptr<InputTap> tap;
    {
        std::lock_guard lock(tapMutex_);
        tap = std::move(tap_);
    }
    // Destroyed here, without the lock, once a call in progress has returned.
}

bool GlobalShortcutFacility::isListening() const {
    std::lock_guard lock(tapMutex_);
    return tap_ != nullptr;
}

void GlobalShortcutFacility::startRecording(const std::string& name, RecordingDone done) {
    std::optional<Recording> previous;
    {
        std::lock_guard lock(mutex_);
        // Whoever takes a recording out under the lock is the only one to finish it, so a key
        // press racing with a cancel cannot report the same recording twice.
        previous = std::exchange(recording_, Recording{name, std::move(done)});
    }
    if (previous) {
        finishRecording(std::move(*previous), RecordingOutcome::Cancelled, std::nullopt);
    }
}

void GlobalShortcutFacility::cancelRecording() {
    std::optional<Recording> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(recording_, std::nullopt);
    }
    if (previous) {
        finishRecording(std::move(*previous), RecordingOutcome::Cancelled, std::nullopt);
    }
}

bool GlobalShortcutFacility::isRecording() const {
    std::lock_guard lock(mutex_);
    return recording_.has_value();
}

// Call without holding mutex_, since setShortcut locks it and the mutex is not recursive.
// Cancelled leaves the old combination alone; Cleared arrives with no shortcut, which makes
// setShortcut remove it. The change is made before `done` is queued, so the callback can already
// read it.
void GlobalShortcutFacility::finishRecording(Recording recording, RecordingOutcome outcome,
                                             std::optional<Shortcut> shortcut) {
    if (outcome == RecordingOutcome::Recorded || outcome == RecordingOutcome::Cleared) {
        setShortcut(recording.name, shortcut);
    }
    if (recording.done) {
        dispatcher_.asyncMain(
            [done = std::move(recording.done), outcome, shortcut] { done(outcome, shortcut); });
    }
}

// Returns true when a recording took the key, including one it merely ignored, so that handleEvent
// does not also fire a shortcut for it.
bool GlobalShortcutFacility::handleRecordingKey(const InputEvent& event) {
    std::optional<Recording> recording;
    const uint8_t modifiers = Shortcut::modifiersFromEventFlags(event.flags);
    RecordingOutcome outcome = RecordingOutcome::Recorded;
    {
        std::lock_guard lock(mutex_);
        if (!recording_) {
            return false;
        }
        // Escape and the delete keys are special only without modifiers. Control with Escape falls
        // past both tests and is recorded like any other combination.
        if (modifiers == 0 && event.keyCode == kEscape) {
            outcome = RecordingOutcome::Cancelled;
        } else if (modifiers == 0 &&
                   (event.keyCode == kBackspace || event.keyCode == kForwardDelete)) {
            outcome = RecordingOutcome::Cleared;
        } else if ((modifiers & kCommandLikeModifiers) == 0 && !isFunctionKey(event.keyCode)) {
            return true;  // keep waiting for a usable combination
        }
        recording = std::exchange(recording_, std::nullopt);
    }
    std::optional<Shortcut> shortcut;
    if (outcome == RecordingOutcome::Recorded) {
        shortcut = Shortcut{event.keyCode, modifiers};
    }
    finishRecording(std::move(*recording), outcome, shortcut);
    return true;
}

// Every path returns Pass, so a shortcut key is observed but never held back.
TapDisposition GlobalShortcutFacility::handleEvent(const InputEvent& event) {
    if (event.type == InputEventType::keyUp) {
        if (firedKey_ == event.keyCode) {
            firedKey_.reset();
        }
        return TapDisposition::Pass;
    }
    if (event.type != InputEventType::keyDown) {
        return TapDisposition::Pass;
    }
    if (event.keyIsDown) {
        // The source tells repeats from presses: only a press fires. This also covers a
        // shortcut whose release never came here (cleaning mode swallowed it): its next
        // press is a press, not a repeat.
        if (event.isRepeat) {
            return TapDisposition::Pass;
        }
    } else if (firedKey_ == event.keyCode) {
        // Without key state from the source, a second key down for the fired key with no release
        // in between counts as a repeat.
        return TapDisposition::Pass;  // auto-repeat of a shortcut already handled
    }
    firedKey_.reset();
    if (handleRecordingKey(event)) {
        return TapDisposition::Pass;
    }
    std::shared_ptr<const std::function<void()>> handler;
    {
        std::lock_guard lock(mutex_);
        // The map is walked in name order, so when two names share a combination the first one
        // wins. The search stops there even if that name has no handler.
        for (const auto& [name, shortcut] : shortcuts_) {
            if (shortcut && shortcut->matches(event.keyCode, event.flags)) {
                if (auto it = handlers_.find(name); it != handlers_.end()) {
                    handler = it->second;
                }
                break;
            }
        }
    }
    if (handler) {
        firedKey_ = event.keyCode;
        dispatcher_.asyncMain([handler] { (*handler)(); });
    }
    return TapDisposition::Pass;
}

}  // namespace clatterly
