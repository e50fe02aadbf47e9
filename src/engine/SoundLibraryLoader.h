#pragma once

#include "engine/PCMSound.h"
#include "engine/SoundLibraries.h"
#include "soundpacks/Soundpack.h"
#include "soundpacks/SoundpackConfig.h"
#include "soundpacks/SoundpackLocations.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace clatterly {

// Decodes a soundpack's audio into the engine's format (interleaved stereo float at the
// engine's current sample rate) and swaps the result into the engine's libraries as one
// snapshot. Loading runs synchronously on the caller's thread (the main thread in the
// application); playback requests keep reading the previous library until the swap.
class SoundLibraryLoader {
  public:
    // Asked once per load: the engine's sample rate at the time of the call.
    using SampleRate = std::function<double()>;

    SoundLibraryLoader(SoundLibraries& libraries, SampleRate sampleRate,
                       SoundpackLocations locations);

    // Every .wav and .mp3 file (any letter case) below the pack folder, sub-folders and
    // hidden files included, under its file name and its "/"-separated relative path; the
    // two names share one sample array. Replaces the keyboard library.
    void preloadSounds(const Soundpack& soundpack);

    // Exactly the files the config lists under "left" and "right", in list order and with
    // duplicates. Replaces the mouse library.
    void preloadMouseSounds(const Soundpack& soundpack, const SoundpackConfig& config);

    // Empty the keyboard or mouse library, for a role left without a loadable pack.
    void clearSounds();
    void clearMouseSounds();

  private:
    SoundLibraries& libraries_;
    SampleRate sampleRate_;
    SoundpackLocations locations_;
};

// Decodes one file (any format libsndfile reads) into interleaved stereo float at
// `sampleRate`. A stereo file within 0.5 Hz of the rate is taken as it is; anything else
// is converted: mono is copied to both channels, more than two channels are mixed down to
// two, and a differing rate is resampled with libsoxr at high quality. Logs its own
// failures and returns none for them, and for files longer than 2^32 - 1 frames.
std::optional<PCMSound> decodeSound(const std::filesystem::path& file, double sampleRate);

}  // namespace clatterly
