#pragma once

#include "base/Uuid.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace clatterly {

class AppStateManager;
class SettingsManager;
class SoundManager;

// Turns a key event into a keyboard sound: key code to key name, the current keyboard
// soundpack's candidate files for that key and direction, one of them at random.
// Holds no state of its own.
class SoundEngine {
  public:
    // The current keyboard config's candidate files for a key name and direction; empty
    // when no keyboard soundpack is loaded. Called on the playback threads.
    using CandidateLookup =
        std::function<std::vector<std::string>(const std::string& keyName, bool isUp)>;

    SoundEngine(AppStateManager& appState, SettingsManager& settings, SoundManager& soundManager,
                CandidateLookup candidates);

    // Called by the keyboard tracker on the user-interactive queue, once per key event that
    // passes its filters. Nothing is logged when the app is disabled or the key has no sound.
    // `eventTimeMs`, when known, is when the key moved (InputEvent::timestampMs); an event
    // that arrives too late to sound like the key it belongs to is dropped.
    void playKeySound(int64_t keyCode, bool isKeyDown, std::optional<Uuid> latencyId,
                      std::optional<double> eventTimeMs = std::nullopt);

  private:
    AppStateManager& appState_;
    SettingsManager& settings_;
    SoundManager& soundManager_;
    CandidateLookup candidates_;
};

}  // namespace clatterly
