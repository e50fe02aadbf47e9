/*
 * Renders a ClipSpec into mono samples. renderClip has renderLayer shape noise for each layer in
 * turn, sums the results, runs the sum through the master filters, scales it to the requested
 * peak, then trims and fades the end. The layers share one generator, and each takes one draw per
 * sample, so changing the layer order or the clip length changes the noise that later layers
 * receive.
 */
#include "Synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace clatterly::synth {

namespace {

// Where the tail counts as gone, relative to the clip's peak.
constexpr double kTailThresholdDb = -54.0;
constexpr double kFadeSeconds = 0.006;
constexpr double kMinSeconds = 0.03;

double peakOf(const std::vector<double>& samples) {
    double peak = 0.0;
    for (const double s : samples) {
        peak = std::max(peak, std::abs(s));
    }
    return peak;
}

std::vector<double> renderLayer(const Layer& layer, size_t length, Prng& prng) {
    std::vector<Biquad> filters(layer.filters.size());
    for (size_t i = 0; i < filters.size(); ++i) {
        // This matches the sweep at t = 0; with a glide of zero it is the plain frequency, and the
        // filters are not set up again.
        filters[i].setup(layer.filters[i], layer.filters[i].frequency * (1.0 + layer.glide),
                         kSampleRate);
    }
    std::vector<double> out(length, 0.0);
    for (size_t n = 0; n < length; ++n) {
        // Draw for every sample so the stream does not depend on the start time.
        const double noise = prng.bipolar();
        const double t = static_cast<double>(n) / kSampleRate - layer.start;
        double envelope = 0.0;
        if (t >= 0.0) {
            // Short attacks span only a few samples: with 5e-5 s and no start delay, the first
            // three envelope values are 0, 0.42 and 0.83, and the fourth is already in the decay.
            envelope =
                t < layer.attack ? t / layer.attack : std::exp(-(t - layer.attack) / layer.decay);
        }
        if (layer.glide != 0.0 && t >= 0.0) {
            // With a glide of 0.1, a 1000 Hz filter starts at 1100 Hz and is near 1037 Hz after
            // one glideTime.
            const double sweep = 1.0 + layer.glide * std::exp(-t / layer.glideTime);
            for (size_t i = 0; i < filters.size(); ++i) {
                filters[i].setup(layer.filters[i], layer.filters[i].frequency * sweep, kSampleRate);
            }
        }
        double x = noise * envelope;
        for (Biquad& filter : filters) {
            x = filter.process(x);
        }
        out[n] = x;
    }
    const double peak = peakOf(out);
    // Filtering changes the loudness, so level is applied to the measured peak; a silent layer is
    // left alone to avoid dividing by zero.
    if (peak > 0.0) {
        for (double& s : out) {
            s *= layer.level / peak;
        }
    }
    return out;
}

}  // namespace

std::vector<double> renderClip(const ClipSpec& spec, Prng& prng) {
    const auto length = static_cast<size_t>(std::lround(spec.maxSeconds * kSampleRate));
    std::vector<double> mix(length, 0.0);
    for (const Layer& layer : spec.layers) {
        const std::vector<double> part = renderLayer(layer, length, prng);
        for (size_t n = 0; n < length; ++n) {
            mix[n] += part[n];
        }
    }

    std::vector<Biquad> master(spec.master.size());
    for (size_t i = 0; i < master.size(); ++i) {
        master[i].setup(spec.master[i], spec.master[i].frequency, kSampleRate);
    }
    for (double& s : mix) {
        for (Biquad& filter : master) {
            s = filter.process(s);
        }
    }

    const double peak = peakOf(mix);
    // A silent mix has no peak to scale by and is returned untrimmed at full length.
    if (peak <= 0.0) {
        return mix;
    }
    const double gain = std::pow(10.0, spec.peakDb / 20.0) / peak;
    for (double& s : mix) {
        s *= gain;
    }

    // Cut the clip where the tail has died away so files stay small, then fade the last
    // few milliseconds so the cut itself makes no click.
    const double threshold = std::pow(10.0, (spec.peakDb + kTailThresholdDb) / 20.0);
    size_t end = 0;
    for (size_t n = 0; n < length; ++n) {
        if (std::abs(mix[n]) > threshold) {
            end = n;
        }
    }
    const auto fade = static_cast<size_t>(kFadeSeconds * kSampleRate);
    const auto minimum = static_cast<size_t>(kMinSeconds * kSampleRate);
    // The fade is added after the last loud sample, so it mostly covers the quiet tail. std::clamp
    // needs minimum <= length, so maxSeconds must be at least kMinSeconds.
    end = std::clamp(end + fade, minimum, length);
    mix.resize(end);
    // Counts back from the end: the last sample is multiplied by 0, and the gain rises to 0.5
    // halfway through the fade.
    for (size_t i = 0; i < fade && i < end; ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(fade);
        mix[end - 1 - i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * x);
    }
    return mix;
}

}  // namespace clatterly::synth
