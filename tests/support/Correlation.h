#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace clatterly::test {

// A deterministic test click: `frames` frames of stereo noise (the same in both channels)
// with peak `level` and a fast exponential decay. It matches itself only at one lag, which
// a decaying tone does not (shifted by whole periods it is the same tone, only quieter).
std::vector<float> noiseBurst(size_t frames, float level, unsigned seed = 1);

// One channel of interleaved samples.
std::vector<float> channelOf(const std::vector<float>& interleaved, unsigned channels,
                             unsigned index);

// The index of the first sample whose magnitude reaches `threshold`, from `from` on.
std::optional<size_t> firstLoud(const std::vector<float>& samples, float threshold,
                                size_t from = 0);

struct Alignment {
    double correlation = 0;  // normalised cross-correlation at the best lag, -1…1
    size_t offset = 0;       // where the reference starts in the recording
    double gain = 0;         // recorded level relative to the reference (least squares)
};

// Finds where `reference` (one channel) lies in `recorded` (one channel): both are first
// aligned on their onsets (the first sample above a tenth of their peak), then every lag
// within ±`window` samples of that is tried and the one with the highest normalised
// correlation wins. Nothing when either signal is silent or the recording is too short.
std::optional<Alignment> alignAndCorrelate(const std::vector<float>& recorded,
                                           const std::vector<float>& reference,
                                           size_t window = 1024);

}  // namespace clatterly::test
