#pragma once

#include "settings/SettingsManager.h"

#include <cstdint>

namespace clatterly {

// The engine allocates its buffers and sizes its stream from this many frames per buffer.
// A size outside the range the settings offer (0 gives endless silence, four billion
// frames take gigabytes) is never used: the default stands in for it.
inline uint32_t usableBufferSize(uint32_t frames) {
    if (frames < SettingsManager::minAudioBufferSize ||
        frames > SettingsManager::maxAudioBufferSize) {
        return SettingsManager::defaultAudioBufferSize;
    }
    return frames;
}

}  // namespace clatterly
