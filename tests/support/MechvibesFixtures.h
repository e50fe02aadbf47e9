#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace clatterly::test {

// Mechvibes-format packs made at test time.
//
// The "single" pack's sound.wav (44.1 kHz mono) holds four 100 ms segments of constant
// level, so every slice tells which segment it came from: 0.1, 0.3, 0.5 and 0.7. Its
// defines: 30 (A) [0, 100], 31 (S) [100, 100], 57 (Space) [200, 100], 3675 (left Super)
// [300, 100], 57416 (Up) [100, 100] (the slice of S again), and two codes without a key
// here: 3666 (Insert) and 9999.
inline constexpr double kSingleLevels[] = {0.1, 0.3, 0.5, 0.7};
std::filesystem::path writeSinglePack(const std::filesystem::path& folder,
                                      const std::string& name = "Single Pack");

// The "multi" pack: 30 (A) a.wav (level 0.2), 57 (Space) space.wav (level 0.4), 44 (Z)
// sub/z.wav (level 0.6), 31 (S) null, 32 (D) missing.wav, which does not exist.
std::filesystem::path writeMultiPack(const std::filesystem::path& folder);

// A Mechvibes config.json with the given members' JSON text.
void writeMechvibesConfig(const std::filesystem::path& folder, const std::string& json);

// A "single" pack named "Hostile" with the single pack's sound.wav (400 ms) and the given
// "defines" object, or "sound" naming another file of the folder.
std::filesystem::path writeSinglePackWithDefines(const std::filesystem::path& folder,
                                                 const std::string& definesJson,
                                                 const std::string& sound = "sound.wav");

// A short mono FLAC file whose header claims `claimedFrames` frames.
void writeFlacClaiming(const std::filesystem::path& file, uint64_t claimedFrames);

}  // namespace clatterly::test
