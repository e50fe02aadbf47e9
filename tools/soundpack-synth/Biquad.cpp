/*
 * Turns a filter description into the five coefficients that the header's process applies to each
 * sample. The chosen response yields six values, and dividing by a0 leaves five. The two delay
 * values are not touched, so a filter can be retuned in the middle of a sound without losing its
 * state.
 */
#include "Biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace clatterly::synth {

// Tunes to the frequency argument and not to spec.frequency, which lets a caller sweep one
// description. The q must not be zero, since alpha divides by it.
void Biquad::setup(const FilterSpec& spec, double frequency, double sampleRate) {
    // Keep the centre safely below Nyquist so a swept filter never turns unstable.
    const double f = std::clamp(frequency, 10.0, sampleRate * 0.45);
    const double w0 = 2.0 * std::numbers::pi * f / sampleRate;
    const double cosW = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * spec.q);
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, a1 = 0.0, a2 = 0.0;
    switch (spec.kind) {
        case FilterSpec::Kind::LowPass:
            b0 = (1.0 - cosW) / 2.0;
            b1 = 1.0 - cosW;
            b2 = b0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cosW;
            a2 = 1.0 - alpha;
            break;
        case FilterSpec::Kind::HighPass:
            b0 = (1.0 + cosW) / 2.0;
            b1 = -(1.0 + cosW);
            b2 = b0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cosW;
            a2 = 1.0 - alpha;
            break;
        case FilterSpec::Kind::BandPass:
            b0 = alpha;
            b1 = 0.0;
            b2 = -alpha;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cosW;
            a2 = 1.0 - alpha;
            break;
        case FilterSpec::Kind::Peak: {
            // The square root of the linear gain, because the centre gain works out as a times a:
            // 6 dB gives 1.41 and so about 2. At 0 dB the filter changes nothing.
            const double a = std::pow(10.0, spec.gainDb / 40.0);
            b0 = 1.0 + alpha * a;
            b1 = -2.0 * cosW;
            b2 = 1.0 - alpha * a;
            a0 = 1.0 + alpha / a;
            a1 = -2.0 * cosW;
            a2 = 1.0 - alpha / a;
            break;
        }
    }
    b0_ = b0 / a0;
    b1_ = b1 / a0;
    b2_ = b2 / a0;
    a1_ = a1 / a0;
    a2_ = a2 / a0;
}

}  // namespace clatterly::synth
