#pragma once

#include <vector>

#include "Biquad.h"
#include "Prng.h"

namespace clatterly::synth {

inline constexpr double kSampleRate = 48000.0;

// One part of a key sound: a burst of white noise with a linear attack and an exponential
// decay, shaped by a chain of filters. A short burst through a narrow band-pass rings like
// a struck body; a longer burst through a wide one gives a noisy thud.
struct Layer {
    double start = 0.0;    // seconds from the start of the clip
    double attack = 1e-4;  // seconds of linear rise
    double decay = 1e-3;   // time constant of the exponential fall, seconds
    double level = 1.0;    // peak of this layer after filtering, before the clip is normalised
    // The filter frequencies start this much higher (0.1 = 10 %) and settle with glideTime,
    // the way a struck plate or case drops a little in pitch as it is damped.
    double glide = 0.0;
    double glideTime = 0.01;
    std::vector<FilterSpec> filters;  // applied in order
};

struct ClipSpec {
    std::vector<Layer> layers;
    std::vector<FilterSpec> master;  // applied to the mix of all layers
    double peakDb = -3.0;            // peak level of the finished clip, dBFS
    double maxSeconds = 0.15;        // the clip ends earlier once its tail has died away
};

// Renders, normalises, trims the silent tail and fades the end. Samples are in [-1, 1].
std::vector<double> renderClip(const ClipSpec& spec, Prng& prng);

}  // namespace clatterly::synth
