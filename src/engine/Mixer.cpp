#include "engine/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace clatterly {

namespace {

// Four floats in one SSE register (or its counterpart elsewhere). Each lane rounds exactly
// like the scalar operation, so the vector paths give the same samples as a plain loop.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Float4 v) {
    std::memcpy(p, &v, sizeof v);
}

inline Float4 splat(float x) {
    return Float4{x, x, x, x};
}

// Beyond this a read position no longer converts to an index.
constexpr float kLargestPosition = 9.0e18f;
// The largest float below 2^31: positions under it convert to 32-bit indices.
constexpr float kLargestInt32Position = 2147483520.0f;

// Mixes frames [first, end) of a pitched voice four at a time, none of which reaches the
// sound's last frame. Each lane computes exactly the scalar formula: the position
// i * rate + start, its integer part k, the fraction f, and s[k] + f (s[k + 1] - s[k]).
uint32_t mixPitchedFrames4(const float* __restrict samples, float* __restrict output, uint32_t end,
                           float rate, float startPosition, float g) {
    const Float4 rates = splat(rate);
    const Float4 starts = splat(startPosition);
    const Float4 gain = splat(g);
    Float4 indices = {0.0f, 1.0f, 2.0f, 3.0f};
    uint32_t i = 0;
    for (; i + 4 <= end; i += 4) {
        const Float4 positions = indices * rates + starts;
        const Int4 k = __builtin_convertvector(positions, Int4);
        const Float4 f = positions - __builtin_convertvector(k, Float4);
        // One load per frame brings its left and right samples and those of the next frame.
        const Float4 a = load4(samples + 2 * static_cast<int64_t>(k[0]));
        const Float4 b = load4(samples + 2 * static_cast<int64_t>(k[1]));
        const Float4 c = load4(samples + 2 * static_cast<int64_t>(k[2]));
        const Float4 d = load4(samples + 2 * static_cast<int64_t>(k[3]));
        const Float4 lowAB = __builtin_shufflevector(a, b, 0, 1, 4, 5);
        const Float4 highAB = __builtin_shufflevector(a, b, 2, 3, 6, 7);
        const Float4 lowCD = __builtin_shufflevector(c, d, 0, 1, 4, 5);
        const Float4 highCD = __builtin_shufflevector(c, d, 2, 3, 6, 7);
        const Float4 fAB = __builtin_shufflevector(f, f, 0, 0, 1, 1);
        const Float4 fCD = __builtin_shufflevector(f, f, 2, 2, 3, 3);
        float* out = output + 2 * i;
        store4(out, load4(out) + (lowAB + fAB * (highAB - lowAB)) * gain);
        store4(out + 4, load4(out + 4) + (lowCD + fCD * (highCD - lowCD)) * gain);
        indices += splat(4.0f);
    }
    return i;
}

}  // namespace

void scaledAdd(const float* __restrict source, float* __restrict output, int64_t count, float g) {
    const Float4 gain = splat(g);
    int64_t j = 0;
    for (; j + 8 <= count; j += 8) {
        store4(output + j, load4(output + j) + load4(source + j) * gain);
        store4(output + j + 4, load4(output + j + 4) + load4(source + j + 4) * gain);
    }
    for (; j < count; ++j) {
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

    auto mixFrame = [&](uint32_t i, float position, int64_t k) {
        const float f = position - static_cast<float>(k);
        const float* frame = samples + 2 * k;
        output[2 * i] += (frame[0] + f * (frame[2] - frame[0])) * g;
        output[2 * i + 1] += (frame[1] + f * (frame[3] - frame[1])) * g;
    };

    // The read position never decreases, so when the buffer's last frame still reads below
    // the sound's last frame, no frame of the buffer needs the end test.
    const float lastPosition =
        frames > 0 ? static_cast<float>(frames - 1) * rate + startPosition : startPosition;
    if (frames > 0 && lastPosition < kLargestPosition &&
        static_cast<int64_t>(lastPosition) < lastFrame) {
        uint32_t i = 0;
        if (lastPosition < kLargestInt32Position && frames < (1u << 24)) {
            i = mixPitchedFrames4(samples, output, frames, rate, startPosition, g);
        }
        for (; i < frames; ++i) {
            const float position = static_cast<float>(i) * rate + startPosition;
            mixFrame(i, position, static_cast<int64_t>(position));
        }
    } else {
        for (uint32_t i = 0; i < frames; ++i) {
            const float position = static_cast<float>(i) * rate + startPosition;
            // A NaN offset (from a hand-edited setting) fails this test too and ends the
            // voice instead of reading out of bounds.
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
            mixFrame(i, position, k);
        }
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
        const int64_t left = voice.fadeFramesLeft;
        int64_t i = 0;
        // Up to 2^24 every step count is exact as a float, so the gain of two frames at a
        // time, (left - i) g / d, rounds exactly as the scalar form below.
        if (left <= (int64_t{1} << 24)) {
            const float leftSteps = static_cast<float>(left);
            const Float4 gain = splat(g);
            const Float4 divisor = splat(d);
            for (; i + 2 <= count; i += 2) {
                const float fi = static_cast<float>(i);
                const Float4 steps = splat(leftSteps) - Float4{fi, fi, fi + 1, fi + 1};
                const Float4 a = steps * gain / divisor;
                store4(output + 2 * i, load4(output + 2 * i) + load4(source + 2 * i) * a);
            }
        }
        for (; i < count; ++i) {
            const float a = static_cast<float>(left - i) * g / d;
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
