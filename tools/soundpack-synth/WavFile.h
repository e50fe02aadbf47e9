#pragma once

#include <filesystem>
#include <vector>

namespace clatterly::synth {

// Writes 16-bit PCM mono at the given rate. Samples outside [-1, 1] are clipped.
// Returns false when the file cannot be written.
bool writeMonoWav(const std::filesystem::path& path, const std::vector<double>& samples,
                  int sampleRate);

}  // namespace clatterly::synth
