#pragma once

#include "base/Result.h"
#include "base/Uuid.h"
#include "soundpacks/SoundpackConfig.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clatterly {

struct SoundpackRegistryMetadata {
    std::string name;
    std::string brand;
    std::string author;
    bool supportsKeyUp = false;
};

struct SoundpackRegistryContent {
    std::string path;
};

struct SoundpackRegistryDownload {
    std::string url;   // the archive's absolute URL
    int64_t size = 0;  // the archive's size in bytes, as the catalogue declares it
    // Lower-case hexadecimal SHA-256 of the archive; when the catalogue gives one, a download
    // that does not match it is refused.
    std::optional<std::string> sha256;
};

// One pack of the online catalogue. `category` is not in the file: it is "keyboard" or
// "mouse" after the list the entry came from.
struct SoundpackRegistryEntry {
    Uuid id;
    SoundpackRegistryMetadata metadata;
    SoundpackRegistryContent content;
    SoundpackRegistryDownload download;
    License license;
    std::string category;
};

struct SoundpackManifestCategories {
    std::vector<SoundpackRegistryEntry> keyboard;
    std::vector<SoundpackRegistryEntry> mouse;
};

// The catalogue file, manifest.json.
struct SoundpackManifest {
    std::string version;
    std::string lastUpdated;
    SoundpackManifestCategories soundpacks;
};

// A manifest.json that did not decode: code 1, with a message fit for the catalogue window.
inline constexpr const char* soundpackManifestErrorDomain = "Clatterly.SoundpackManifest";

// Decodes manifest.json as a whole: "version", "lastUpdated" and "soundpacks" are required;
// "keyboard" and "mouse" may be absent or null (an empty list). Every entry needs "id"
// (UUID text), "metadata" with "name", "brand", "author" and a boolean "supportsKeyUp",
// "content"/"path", "download" with "url" and an integer "size", and "license" with
// "type" and "url"; an optional "download"/"sha256" must be 64 hexadecimal digits. One bad
// entry fails the whole file. Unknown members are ignored.
Result<SoundpackManifest> decodeSoundpackManifest(std::string_view bytes);

// The size shown on an entry's row: "%.0f KB" below 1024 KB, "%.1f MB" from there on.
std::string formattedDownloadSize(const SoundpackRegistryEntry& entry);

}  // namespace clatterly
