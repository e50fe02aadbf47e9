#pragma once

#include "base/Uuid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace clatterly {

// One playing voice. The mixer advances it in place while it sits in the voice list; its
// samples are the library's array, shared and never copied.
struct ActiveSound {
    std::shared_ptr<const std::vector<float>> pcmData;  // interleaved stereo
    int64_t frameCount = 0;
    int64_t currentFrame = 0;  // the voice is finished once this reaches frameCount
    std::optional<Uuid> latencyId;
    bool hasReportedPlayback = false;
    float pitchOffset = 0;        // semitones; 0 plays at the sound's own speed
    bool isKeyboard = true;       // only keyboard voices are cut by a later key sound
    int64_t fadeFramesLeft = -1;  // negative: not fading
    int64_t fadeFramesTotal = 0;

    bool isFinished() const { return currentFrame >= frameCount; }
};

}  // namespace clatterly
