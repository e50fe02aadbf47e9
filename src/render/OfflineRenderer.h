#pragma once

#include "base/Result.h"
#include "engine/PCMSound.h"
#include "render/TypingEvents.h"
#include "soundpacks/MechvibesPack.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clatterly {

struct OfflineRenderOptions {
    double sampleRate = 44100;
    // Events start on the grid of the engine's buffers; 64 frames is 1.5 ms at 44.1 kHz.
    uint32_t bufferFrames = 64;
    float pitchVariation = 0;
    bool cutPreviousKeySound = true;
    float volume = 1.0f;
    double tailSeconds = 0.25;
};

struct OfflineRender {
    double sampleRate = 0;
    std::vector<float> samples;  // interleaved stereo
    // The events as played: seconds moved onto the buffer grid; `frames` their start frame.
    std::vector<TypingEvent> events;
    std::vector<int64_t> frames;
};

// Plays key events through the real engine (SoundEngine, SoundManager and its mixer, the
// sound library loader) into memory: the output is an offline stream pulled buffer by
// buffer, the settings live in a private scratch folder, nothing reaches a sound server
// or the user's settings.
class OfflineRenderer {
  public:
    // `scratch`: an empty folder for the renderer's own files (settings, converted packs).
    OfflineRenderer(std::filesystem::path scratch, LinuxKeyCodeTranslator translate);

    // Makes a Clatterly pack folder out of `source`: a Clatterly pack folder is used as it
    // is; a .clatterly archive is unpacked; a Mechvibes folder or .zip is converted.
    Result<std::filesystem::path, std::string> preparePack(const std::filesystem::path& source);

    // Renders `events` with the pack in `packFolder`: key events with a keyboard pack, button
    // events with a mouse pack.
    Result<OfflineRender, std::string> render(const std::filesystem::path& packFolder,
                                              const std::vector<TypingEvent>& events,
                                              const OfflineRenderOptions& options = {});

  private:
    std::filesystem::path scratch_;
    LinuxKeyCodeTranslator translate_;
    int prepared_ = 0;
};

// The phrase a soundpack preview types.
inline constexpr std::string_view soundpackPreviewPhrase = "The quick brown fox";

// A Clatterly pack folder's preview: the preview phrase (clicks for a mouse pack) rendered at
// `options.sampleRate`, as one sound the engine can play. Decodes the pack, so it belongs off the
// interface thread. Uses a private scratch folder below `temporaryDirectory`, removed before it
// returns.
std::optional<PCMSound> renderSoundpackPreview(const std::filesystem::path& packFolder,
                                               const std::filesystem::path& temporaryDirectory,
                                               const OfflineRenderOptions& options);

}  // namespace clatterly
