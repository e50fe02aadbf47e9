#pragma once

namespace clatterly::synth {

// Second-order filter with the usual audio-cookbook responses. Coefficients are computed
// in double precision; `setup` may be called every sample to sweep the frequency.
struct FilterSpec {
    enum class Kind { LowPass, HighPass, BandPass, Peak };
    Kind kind = Kind::BandPass;
    double frequency = 1000.0;  // Hz
    double q = 0.707;
    double gainDb = 0.0;  // Peak only
};

class Biquad {
  public:
    void setup(const FilterSpec& spec, double frequency, double sampleRate);
    double process(double x) {
        const double y = b0_ * x + z1_;
        z1_ = b1_ * x - a1_ * y + z2_;
        z2_ = b2_ * x - a2_ * y;
        return y;
    }

  private:
    double b0_ = 1.0, b1_ = 0.0, b2_ = 0.0, a1_ = 0.0, a2_ = 0.0;
    double z1_ = 0.0, z2_ = 0.0;
};

}  // namespace clatterly::synth
