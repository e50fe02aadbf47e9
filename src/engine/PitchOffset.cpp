/*
 * Turns one uniform integer draw into a detune symmetric around zero.
 */
#include "engine/PitchOffset.h"

#include "base/Random.h"

namespace clatterly {

float pitchOffsetForDraw(float variation, uint64_t r) {
    if (r >= kPitchDrawSteps) {
        return variation;
    }
    // Below 2^24, r converts to float exactly: 2^23 gives unit 0.5 and offset 0.
    const float unit = static_cast<float>(r) * 0x1p-24f;
    return (2.0f * variation) * unit - variation;
}

float drawPitchOffset(float variation) {
    // Written negated so that NaN also gives 0.
    if (!(variation > 0)) {
        return 0;
    }
    return pitchOffsetForDraw(variation, Random::uniformInclusive(kPitchDrawSteps));
}

}  // namespace clatterly
