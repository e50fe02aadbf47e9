/*
 * Encodes samples as a 16-bit mono WAV file. writeMonoWav builds the header and data in one string
 * through put16 and put32, then writes it in a single call and reports the stream's state.
 */
#include "WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

namespace clatterly::synth {

namespace {

// RIFF is little-endian whatever the host is, so every field is written byte by byte.
void put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

}  // namespace

bool writeMonoWav(const std::filesystem::path& path, const std::vector<double>& samples,
                  int sampleRate) {
    constexpr uint16_t kChannels = 1;
    constexpr uint16_t kBitsPerSample = 16;
    constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
    const auto dataBytes = static_cast<uint32_t>(samples.size() * kBlockAlign);

    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    // This size leaves out the first 8 bytes of the file: 3360 samples make 6720 data bytes, 6756
    // here and 6764 in total. Two-byte samples keep the data length even, so no pad byte is
    // needed.
    put32(out, 36 + dataBytes);
    out += "WAVE";
    out += "fmt ";
    put32(out, 16);
    put16(out, 1);  // integer PCM
    put16(out, kChannels);
    put32(out, static_cast<uint32_t>(sampleRate));
    put32(out, static_cast<uint32_t>(sampleRate) * kBlockAlign);
    put16(out, kBlockAlign);
    put16(out, kBitsPerSample);
    out += "data";
    put32(out, dataBytes);
    for (const double s : samples) {
        // Scaling by 32767 keeps both ends symmetric: -1.0 becomes -32767, and -32768 is not
        // produced.
        const double scaled = std::round(std::clamp(s, -1.0, 1.0) * 32767.0);
        // Going through int16_t first gives negative values their two's complement bits, so -1 is
        // stored as 0xffff.
        put16(out, static_cast<uint16_t>(static_cast<int16_t>(scaled)));
    }

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

}  // namespace clatterly::synth
