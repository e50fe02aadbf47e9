#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/MouseButtonEvent.h"

namespace clatterly {

// One decoded sound: interleaved stereo 32-bit float samples at the engine's sample rate.
// The sample array is shared, never copied: the library, its second name and every voice
// playing it hold the same immutable array.
struct PCMSound {
    std::shared_ptr<const std::vector<float>> data;  // exactly 2 * frameCount values
    int64_t frameCount = 0;
};

// The keyboard library: every decoded file under its file name and its relative path.
using SoundLibrary = std::unordered_map<std::string, PCMSound>;

// The mouse library: the sounds of each button event, in the order the config lists them.
using MouseSoundLibrary = std::map<MouseButtonEvent, std::vector<PCMSound>>;

}  // namespace clatterly
