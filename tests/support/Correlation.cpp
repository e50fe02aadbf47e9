/*
 * Makes a repeatable noise click and measures where, how faithfully and how loudly it turns up in
 * a recording. The analysis works on one channel, so interleaved samples are split first; peaks
 * and onsets then give a rough lag, and a search around it settles the exact one. Nothing is kept
 * between calls, so equal arguments give equal results.
 */
#include "support/Correlation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace clatterly::test {

namespace {

float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (float sample : samples) {
        peak = std::max(peak, std::fabs(sample));
    }
    return peak;
}

}  // namespace

std::vector<float> noiseBurst(size_t frames, float level, unsigned seed) {
    std::vector<float> samples;
    samples.reserve(frames * 2);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < frames; ++i) {
        // A small linear congruential generator keeps the burst the same on every machine.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly, so noise runs from -1 to just below 1: a shifted
        // state of 12582912 gives 0.75, which becomes 0.5.
        float noise = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2 - 1;
        float value = level * noise * std::exp(-4.0f * static_cast<float>(i) / frames);
        samples.push_back(value);
        samples.push_back(value);
    }
    return samples;
}

std::vector<float> channelOf(const std::vector<float>& interleaved, unsigned channels,
                             unsigned index) {
    std::vector<float> result;
    result.reserve(interleaved.size() / channels);
    // With 2 channels, index 1 takes samples 1, 3, 5 and so on.
    for (size_t i = index; i < interleaved.size(); i += channels) {
        result.push_back(interleaved[i]);
    }
    return result;
}

std::optional<size_t> firstLoud(const std::vector<float>& samples, float threshold, size_t from) {
    for (size_t i = from; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) >= threshold) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<Alignment> alignAndCorrelate(const std::vector<float>& recorded,
                                           const std::vector<float>& reference, size_t window) {
    float recordedPeak = peakOf(recorded);
    float referencePeak = peakOf(reference);
    if (recordedPeak <= 0 || referencePeak <= 0) {
        return std::nullopt;
    }
    // Neither search can come back empty, since the peak sample itself reaches a tenth of the
    // peak.
    auto recordedOnset = firstLoud(recorded, recordedPeak / 10);
    auto referenceOnset = firstLoud(reference, referencePeak / 10);
    auto guess =
        static_cast<std::ptrdiff_t>(*recordedOnset) - static_cast<std::ptrdiff_t>(*referenceOnset);
    auto lagWindow = static_cast<std::ptrdiff_t>(window);

    double referenceEnergy = 0;
    for (float sample : reference) {
        referenceEnergy += static_cast<double>(sample) * sample;
    }
    std::optional<Alignment> best;
    for (std::ptrdiff_t lag = guess - lagWindow; lag <= guess + lagWindow; ++lag) {
        // The reference must fit whole: 300 samples in a recording of 1000 allow lags 0 to 700.
        if (lag < 0 || static_cast<size_t>(lag) + reference.size() > recorded.size()) {
            continue;
        }
        double product = 0;
        double recordedEnergy = 0;
        for (size_t i = 0; i < reference.size(); ++i) {
            double sample = recorded[static_cast<size_t>(lag) + i];
            product += sample * reference[i];
            recordedEnergy += sample * sample;
        }
        // A silent stretch has no energy and would make the division below 0/0.
        if (recordedEnergy <= 0) {
            continue;
        }
        double correlation = product / std::sqrt(recordedEnergy * referenceEnergy);
        // On a tie the smaller lag stays.
        if (!best || correlation > best->correlation) {
            best = Alignment{correlation, static_cast<size_t>(lag), product / referenceEnergy};
        }
    }
    return best;
}

}  // namespace clatterly::test
