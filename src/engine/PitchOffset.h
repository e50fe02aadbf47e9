#pragma once

#include <cstdint>

namespace clatterly {

// The detune of one voice, in semitones, drawn uniformly from [-variation, +variation];
// 0 when the variation is not above 0. Any thread.
float drawPitchOffset(float variation);

// The same mapping for a given draw r from [0, 2^24]: 2^24 gives exactly +variation,
// anything else (2 variation) (r 2^-24) - variation in 32-bit floating point.
float pitchOffsetForDraw(float variation, uint64_t r);

inline constexpr uint64_t kPitchDrawSteps = uint64_t{1} << 24;

}  // namespace clatterly
