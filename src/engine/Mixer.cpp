#include "engine/Mixer.h"

#include <algorithm>
#include <cmath>

namespace clatterly {

void scaledAdd(const float* __restrict source, float* __restrict output, int64_t count, float g) {
    for (int64_t j = 0; j < count; ++j) {
        output[j] += source[j] * g;
    }
}

void mixUnpitchedVoice(ActiveSound& voice, float* output, uint32_t frames, float g) {
    const int64_t n = std::min<int64_t>(voice.frameCount - voice.currentFrame, frames);
    if (n > 0) {
        scaledAdd(voice.pcmData->data() + 2 * voice.currentFrame, output, 2 * n, g);
        voice.currentFrame += n;
    }
}

void mixPitchedVoice(ActiveSound& voice, float* __restrict output, uint32_t frames, float g) {
    const float rate = std::exp2(voice.pitchOffset / 12.0f);
    const int64_t start = voice.currentFrame;
    const float startPosition = static_cast<float>(start);
    const int64_t lastFrame = voice.frameCount - 1;
    const float* __restrict samples = voice.pcmData->data();
    // Beyond this a position no longer converts to an index; a NaN offset (from a hand-edited
    // setting) fails the test too and ends the voice instead of reading out of bounds.
    constexpr float kLargestPosition = 9.0e18f;

    for (uint32_t i = 0; i < frames; ++i) {
        const float position = static_cast<float>(i) * rate + startPosition;
        if (!(position < kLargestPosition)) {
            voice.currentFrame = voice.frameCount;
            return;
        }
        const int64_t k = static_cast<int64_t>(position);
        if (k >= lastFrame) {
            // The last frame is only ever read as the upper neighbour of an interpolation.
            voice.currentFrame = voice.frameCount;
            return;
        }
        const float f = position - static_cast<float>(k);
        const float* frame = samples + 2 * k;
        output[2 * i] += (frame[0] + f * (frame[2] - frame[0])) * g;
        output[2 * i + 1] += (frame[1] + f * (frame[3] - frame[1])) * g;
    }
    // The fractional part of the read position is dropped at every buffer boundary.
    voice.currentFrame = start + static_cast<int64_t>(rate * static_cast<float>(frames));
}

void mixFadingVoice(ActiveSound& voice, float* __restrict output, uint32_t frames, float g) {
    int64_t remaining = voice.frameCount - voice.currentFrame;
    int64_t count = 0;
    if (remaining < 0) {
        remaining = 0;
    } else {
        count = std::min({voice.fadeFramesLeft, static_cast<int64_t>(frames), remaining});
    }
    const float d = static_cast<float>(std::max<int64_t>(1, voice.fadeFramesTotal));
    if (count > 0) {
        const float* __restrict source = voice.pcmData->data() + 2 * voice.currentFrame;
        for (int64_t i = 0; i < count; ++i) {
            const float a = static_cast<float>(voice.fadeFramesLeft - i) * g / d;
            output[2 * i] += source[2 * i] * a;
            output[2 * i + 1] += source[2 * i + 1] * a;
        }
    }
    voice.fadeFramesLeft -= count;
    if (voice.fadeFramesLeft > 0 && count < remaining) {
        voice.currentFrame += count;
    } else {
        voice.currentFrame = voice.frameCount;
    }
}

}  // namespace clatterly
