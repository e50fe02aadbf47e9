/*
 * Filters a key event by enabled state and then by lateness before the name and candidate lookups,
 * and hands one file name to SoundManager together with the current pitch variation.
 */
#include "engine/SoundEngine.h"

#include "base/Random.h"
#include "engine/KeyNames.h"
#include "engine/SoundManager.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"

namespace clatterly {

SoundEngine::SoundEngine(AppStateManager& appState, SettingsManager& settings,
                         SoundManager& soundManager, CandidateLookup candidates)
    : appState_(appState),
      settings_(settings),
      soundManager_(soundManager),
      candidates_(std::move(candidates)) {}

void SoundEngine::playKeySound(int64_t keyCode, bool isKeyDown, std::optional<Uuid> latencyId,
                               std::optional<double> eventTimeMs) {
    if (!appState_.isEnabled()) {
        return;
    }
    // An event without a timestamp cannot be judged late, so it goes on to the lookup.
    if (eventTimeMs && soundManager_.isTooLate(*eventTimeMs)) {
        return;
    }
    const std::string& keyName = keyNameForKeyCode(keyCode);
    // An unset lookup counts as no candidates; calling an empty std::function would throw.
    const std::vector<std::string> candidates =
        candidates_ ? candidates_(keyName, /*isUp=*/!isKeyDown) : std::vector<std::string>{};
    if (candidates.empty()) {
        return;
    }
    const std::string& fileName = candidates[Random::uniformIndex(candidates.size())];
    soundManager_.playSound(fileName, latencyId, settings_.pitchVariation());
}

}  // namespace clatterly
