#pragma once

#include "engine/ActiveSound.h"

#include <cstdint>

namespace clatterly {

// The three ways a voice is mixed into an interleaved stereo buffer of `frames` frames at
// gain `g`. Each adds onto what the buffer holds, never clips, and advances the voice;
// none allocates or locks. Called on the audio thread with the voice list locked.

// A voice that is neither fading nor pitched: one scaled add over the whole span.
void mixUnpitchedVoice(ActiveSound& voice, float* output, uint32_t frames, float g);

// A pitched voice, read at 2^(pitchOffset / 12) times its speed with linear interpolation.
// It ends as soon as the integer read position reaches its last frame.
void mixPitchedVoice(ActiveSound& voice, float* output, uint32_t frames, float g);

// A fading voice, always at its own speed, its gain falling linearly towards 0 over the
// fade; the fade carries on across buffers.
void mixFadingVoice(ActiveSound& voice, float* output, uint32_t frames, float g);

// Picks the right one of the three.
inline void mixVoice(ActiveSound& voice, float* output, uint32_t frames, float g) {
    if (voice.fadeFramesLeft >= 0) {
        mixFadingVoice(voice, output, frames, g);
    } else if (voice.pitchOffset != 0) {  // a NaN offset counts as pitched
        mixPitchedVoice(voice, output, frames, g);
    } else {
        mixUnpitchedVoice(voice, output, frames, g);
    }
}

// output[j] += source[j] * g for j < count: the plain scaled add the mixer is built on.
void scaledAdd(const float* source, float* output, int64_t count, float g);

}  // namespace clatterly
