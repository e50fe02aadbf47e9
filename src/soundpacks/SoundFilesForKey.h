#pragma once

#include "soundpacks/SoundpackConfig.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace clatterly {

// Whether the engine's keyboard library holds a sound under a name. An empty function
// means "no set": nothing is filtered.
using AvailableNames = std::function<bool(const std::string&)>;

// The candidate files for a key going down (isUp false) or coming up:
//   1. the key's own list, filtered by availableNames, when not empty;
//   2. otherwise the "default" list, filtered, when not empty;
//   3. otherwise one file drawn from the sorted union of every list of that direction,
//      at stableKeyHash(keyName) modulo its size, so a key always gets the same file;
//   4. otherwise nothing.
// Pure; any thread.
std::vector<std::string> soundFilesForKey(const SoundpackConfig& config, const std::string& keyName,
                                          bool isUp, const AvailableNames& availableNames = {});

// FNV-1a 64 over the UTF-8 bytes, taken modulo 2^63 - 1.
uint64_t stableKeyHash(std::string_view text);

}  // namespace clatterly
