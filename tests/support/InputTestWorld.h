#pragma once

#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "control/GlobalShortcutFacility.h"
#include "control/UtilityManager.h"
#include "engine/MouseButtonEvent.h"
#include "control/UtilityManager.h"
#include "platform/LoginItem.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"
#include "support/FakeInputSource.h"
#include "support/SettingsWorld.h"
#include "support/TempHome.h"

#include <atomic>
#include <mutex>
#include <ostream>
#include <vector>

namespace clatterly::test {

struct KeySound {
    int64_t keyCode;
    bool isKeyDown;
    bool operator==(const KeySound&) const = default;
};

inline void PrintTo(const KeySound& sound, std::ostream* out) {
    *out << "(" << sound.keyCode << (sound.isKeyDown ? " down)" : " up)");
}

// Everything the input trackers and the shortcut facility work with, built on a temporary
// home, a manual dispatcher and a fake input source. Sound requests are recorded.
class InputTestWorld {
  public:
    InputTestWorld();

    std::function<void(int64_t, bool, double)> playKeySound();
    std::function<void(MouseButtonEvent, double)> playMouseSound();
    std::function<bool()> isMusicAppPlaying();

    std::vector<KeySound> keySounds() const;
    std::vector<MouseButtonEvent> mouseSounds() const;
    // The event times the sound requests carried, key and mouse alike, in order.
    std::vector<double> soundEventTimes() const;
    int posts(const char* name) const;

    TempHome home;
    ManualDispatcher dispatcher;
    SettingsWorld settingsWorld{dispatcher, home.configDir() / "settings.json"};
    NotificationCenter& center = settingsWorld.center;
    SettingsStore& store = settingsWorld.store;
    AppStateManager& appState = settingsWorld.appState;
    SettingsManager& settings = settingsWorld.settings;
    UtilityManager utility{center};
    GlobalShortcutFacility shortcuts{store, dispatcher};
    FakeInputSource source;
    std::atomic<bool> musicPlaying{false};

  private:
    void count(const char* name);

    mutable std::mutex mutex_;
    std::vector<KeySound> keySounds_;
    std::vector<MouseButtonEvent> mouseSounds_;
    std::vector<double> soundEventTimes_;
    std::map<std::string, int> posts_;
    std::vector<ScopedObserver> observers_;
};

}  // namespace clatterly::test
