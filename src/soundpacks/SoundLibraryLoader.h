#pragma once

#include "engine/PCMSound.h"
#include "engine/SoundDecoder.h"
#include "engine/SoundLibraries.h"
#include "soundpacks/Soundpack.h"
#include "soundpacks/SoundpackConfig.h"
#include "soundpacks/SoundpackLocations.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace clatterly {

// Decodes a soundpack's audio into the engine's format (interleaved stereo float at the
// engine's sample rate) and swaps the result into the engine's libraries as one snapshot;
// playback requests keep reading the previous library until the swap.
//
// The load* operations build a library off to the side on any thread and touch nothing
// shared, so a long load can run in the background and be stopped; the install operations
// swap a built library in. The preload* operations do both on the caller's thread.
class SoundLibraryLoader {
  public:
    // Asked once per load: the engine's sample rate at the time of the call.
    using SampleRate = std::function<double()>;

    SoundLibraryLoader(SoundLibraries& libraries, SampleRate sampleRate,
                       SoundpackLocations locations, SoundLoadLimits limits = {});

    double sampleRate() const { return sampleRate_(); }

    // Every .wav and .mp3 file (any letter case) below the pack folder, sub-folders and
    // hidden files included, under its file name and its "/"-separated relative path; the
    // two names share one sample array. Replaces the keyboard library.
    void preloadSounds(const Soundpack& soundpack);

    // Exactly the files the config lists under "left" and "right", in list order and with
    // duplicates. Replaces the mouse library.
    void preloadMouseSounds(const Soundpack& soundpack, const SoundpackConfig& config);

    // The libraries preloadSounds and preloadMouseSounds would install, with their log
    // lines; nothing (and no "Preloaded" line) when `stop` ended the load. Files are
    // decoded in walk order until the library would take more than the limits allow; the
    // file that would not fit is named in one log line and loading ends there. Any thread.
    std::shared_ptr<const SoundLibrary> loadKeyboardLibrary(const Soundpack& soundpack,
                                                            double sampleRate,
                                                            const StopRequested& stop = {}) const;
    std::shared_ptr<const MouseSoundLibrary> loadMouseLibrary(const Soundpack& soundpack,
                                                              const SoundpackConfig& config,
                                                              double sampleRate,
                                                              const StopRequested& stop = {}) const;

    void installKeyboardLibrary(std::shared_ptr<const SoundLibrary> library);
    void installMouseLibrary(std::shared_ptr<const MouseSoundLibrary> library);

    // Empty the keyboard or mouse library, for a role left without a loadable pack.
    void clearSounds();
    void clearMouseSounds();

  private:
    bool decodeInto(const std::filesystem::path& file, const Soundpack& soundpack,
                    double sampleRate, const StopRequested& stop, uint64_t& bytesUsed,
                    std::optional<PCMSound>& sound) const;

    SoundLibraries& libraries_;
    SampleRate sampleRate_;
    SoundpackLocations locations_;
    SoundLoadLimits limits_;
};

}  // namespace clatterly
