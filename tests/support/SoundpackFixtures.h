#pragma once

#include "soundpacks/SoundpackLocations.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace clatterly::test {

// Audio files made at test time with libsndfile.
enum class AudioFormat { WavFloat, Wav16, Mp3, Aiff, Flac };

// Writes `frames` frames of `channels` channels at `sampleRate`. Sample i of channel c is
// sample(i, c); the default is a quiet ramp that differs per channel.
void writeAudio(const std::filesystem::path& file, double sampleRate, int channels, int64_t frames,
                AudioFormat format = AudioFormat::WavFloat,
                const std::function<float(int64_t, int)>& sample = {});

// A WAV file written byte by byte, so that its header can claim anything. The data chunk
// holds `dataBytes` bytes of silence (a sparse file: large ones cost no disk) whatever
// `declaredDataBytes` says.
struct RawWav {
    uint32_t sampleRate = 48000;
    uint16_t channels = 2;
    uint16_t bitsPerSample = 16;
    uint32_t declaredDataBytes = 0;
    uint64_t dataBytes = 0;
    uint16_t format = 1;  // 1 integer PCM, 3 float
};
void writeRawWav(const std::filesystem::path& file, const RawWav& wav);

// Whether this libsndfile can write MP3 (it needs its LAME and mpg123 back ends).
bool canWriteMp3();

// The text of a config.json. `sounds` maps key names to their down and up lists.
struct ConfigSpec {
    std::string id;
    std::string name = "Pack";
    std::string brand = "Brand";
    std::string author = "Author";
    std::string category = "keyboard";
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> sounds;
};
std::string configJson(const ConfigSpec& spec);

// Writes folder/config.json described by `spec` and returns the folder.
std::filesystem::path writePack(const std::filesystem::path& folder, const ConfigSpec& spec);

// A ZIP archive written with libzip, entry by entry, names taken literally (so hostile
// names like "../x" or "/etc/x" can be made).
struct ZipEntry {
    std::string name;
    std::string contents;
    enum class Kind { File, Folder, SymbolicLink } kind = Kind::File;
};
void writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);

// A soundpack tree below a test's temporary root: support, resources and temporary folders.
SoundpackLocations locationsBelow(const std::filesystem::path& root);

}  // namespace clatterly::test
