#pragma once

#include "control/Shortcut.h"
#include "platform/InputSource.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clatterly {

class Dispatcher;
class SettingsStore;

// Named global shortcuts, matched from the system-wide input stream itself, so they work
// alike on X11 and on Wayland. Each name has no default combination; what is assigned is
// kept in the settings store under "shortcut.<name>" and survives restarts. A key down whose
// key code and Shift/Control/Option/Command set equal a name's combination calls that
// name's handler on the main queue, once per press (auto-repeat does not call it again; a
// source that reports repeats is believed, so a press whose release was swallowed still
// counts as a press). The facility listens after the keyboard tracker, so key events
// swallowed in cleaning mode never reach it. The key press itself still reaches the focused
// application.
class GlobalShortcutFacility {
  public:
    enum class RecordingOutcome { Recorded, Cleared, Cancelled };
    // Called on the main queue; `shortcut` is the new combination when Recorded.
    using RecordingDone = std::function<void(RecordingOutcome, std::optional<Shortcut>)>;

    GlobalShortcutFacility(SettingsStore& store, Dispatcher& dispatcher,
                           std::vector<std::string> names = {ShortcutName::toggleClatterly,
                                                             ShortcutName::toggleCleaningMode});
    ~GlobalShortcutFacility();

    GlobalShortcutFacility(const GlobalShortcutFacility&) = delete;
    GlobalShortcutFacility& operator=(const GlobalShortcutFacility&) = delete;

    // The combination assigned to a name, or none. Any thread.
    std::optional<Shortcut> shortcut(const std::string& name) const;

    // Assigns (or with no value clears) and stores the combination. Any thread.
    void setShortcut(const std::string& name, std::optional<Shortcut> shortcut);

    // The handler for key downs of the name's combination, run on the main queue. Replaces
    // an earlier one; an empty function removes it. Any thread.
    void setKeyDownHandler(const std::string& name, std::function<void()> handler);

    // Starts or stops listening to the source (main thread). Returns false when the source
    // cannot deliver input.
    bool start(InputSource& source);
    void stop();
    bool isListening() const;

    // Recording for the settings window: the next key down with at least one of Control,
    // Option or Command, or a function key, becomes the combination of `name`; Escape alone
    // cancels, Backspace or Delete alone clears the name. Keys without those modifiers are
    // ignored, since a plain letter as a global shortcut would fire on every word typed.
    // While recording, no handler is called. Starting again cancels a recording in progress.
    void startRecording(const std::string& name, RecordingDone done);
    void cancelRecording();
    bool isRecording() const;

    // The listener, on the source's reader thread.
    TapDisposition handleEvent(const InputEvent& event);

  private:
    void releaseTap();
    struct Recording {
        std::string name;
        RecordingDone done;
    };

    static std::string storeKey(const std::string& name);
    void finishRecording(Recording recording, RecordingOutcome outcome,
                         std::optional<Shortcut> shortcut);
    bool handleRecordingKey(const InputEvent& event);

    SettingsStore& store_;
    Dispatcher& dispatcher_;

    mutable std::mutex mutex_;
    std::map<std::string, std::optional<Shortcut>> shortcuts_;
    std::map<std::string, std::shared_ptr<const std::function<void()>>> handlers_;
    std::optional<Recording> recording_;

    mutable std::mutex tapMutex_;
    std::unique_ptr<InputTap> tap_;

    // Reader thread only: the key whose press last fired a handler, until it is released.
    std::optional<int64_t> firedKey_;
};

}  // namespace clatterly
