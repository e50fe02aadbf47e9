#pragma once

#include "engine/PCMSound.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace clatterly {

// What decoding may take, so that no file or pack, however its headers lie, can exhaust
// memory. Soundpacks are made of short clips, far below both bounds.
struct SoundLoadLimits {
    // One decoded sound, and each buffer on the way to it (the file's own samples, the
    // converted ones). 32 MiB is about 87 s of stereo at 48 kHz.
    uint64_t maxSoundBytes = uint64_t{32} << 20;
    // All the decoded sounds of one library together.
    uint64_t maxPackBytes = uint64_t{256} << 20;
};

// Asked now and then during a long load; true ends it early (the program is quitting, or a
// newer load made this one moot). An empty function never stops.
using StopRequested = std::function<bool()>;

enum class DecodeStatus {
    decoded,
    failed,      // logged: the file is skipped
    overBudget,  // the sound is larger than `budgetBytes`; not logged, the caller says so
    stopped,     // StopRequested said so; not logged
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::failed;
    std::optional<PCMSound> sound;  // set when decoded
    double sampleRate = 0;          // the rate of `sound`
    std::string reason;             // why it failed, as logged
};

// Passed as the rate, keeps each file's own rate: only its channels are converted.
inline constexpr double fileSampleRate = 0;

// Decodes one file (any format libsndfile reads) into interleaved stereo float at
// `sampleRate`. A stereo file within 0.5 Hz of the rate is taken as it is; anything else is
// converted: mono is copied to both channels, more than two channels are mixed down to two,
// and a differing rate is resampled with libsoxr at high quality.
//
// Sizes are checked before anything is allocated, from the lengths the file declares, and
// again while reading, since some formats only estimate theirs: a sound whose frame count
// does not fit 32 bits, or that would take more than `limits.maxSoundBytes`, is skipped
// with one "PCM decode failed" line naming the file; one larger than `budgetBytes` is
// reported as overBudget. Running out of memory skips the file too. Without `logFailures`
// nothing is logged: the caller says why, from DecodeResult::reason. Any thread.
DecodeResult decodeSoundWithin(const std::filesystem::path& file, double sampleRate,
                               const SoundLoadLimits& limits, uint64_t budgetBytes,
                               const StopRequested& stop = {}, bool logFailures = true);

// The same without a library around it: the sound, or none when it was skipped.
std::optional<PCMSound> decodeSound(const std::filesystem::path& file, double sampleRate,
                                    const SoundLoadLimits& limits = {});

// The memory a decoded sound's samples take.
inline uint64_t decodedBytes(const PCMSound& sound) {
    return static_cast<uint64_t>(sound.frameCount) * 2 * sizeof(float);
}

}  // namespace clatterly
