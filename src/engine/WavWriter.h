#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace clatterly {

// Writes interleaved stereo float samples as a 16-bit PCM WAV file at `sampleRate` (rounded
// to whole hertz); samples beyond full scale are clipped, not wrapped. The counterpart of
// SoundDecoder for what the program makes itself: converted packs and rendered typing.
// Returns why it failed ("cannot write '<file>'..."), or an empty text. Any thread.
std::string writeStereoWav(const std::filesystem::path& file, const float* samples, int64_t frames,
                           double sampleRate);

inline std::string writeStereoWav(const std::filesystem::path& file,
                                  const std::vector<float>& samples, double sampleRate) {
    return writeStereoWav(file, samples.data(), static_cast<int64_t>(samples.size() / 2),
                          sampleRate);
}

}  // namespace clatterly
