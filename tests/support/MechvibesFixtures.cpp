/*
 * Builds small sound packs on disk from constant-level audio and a hand-written config.json, so a
 * test can tell by the level which file or slice was played. The pack writers return the folder
 * they were given, ready to pass to an importer. The last function instead patches a finished FLAC
 * file so that its header disagrees with its audio.
 */
#include "support/MechvibesFixtures.h"

#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"

#include <fstream>

namespace clatterly::test {

namespace fs = std::filesystem;

namespace {

// 2205 frames at 44100 Hz make 50 ms of mono sound.
void writeLevel(const fs::path& file, float level) {
    writeAudio(file, 44100, 1, 2205, AudioFormat::WavFloat,
               [level](int64_t, int) { return level; });
}

}  // namespace

void writeMechvibesConfig(const fs::path& folder, const std::string& json) {
    writeFile(folder / "config.json", json);
}

// The integer division picks the segment: frames 0 to 4409 get 0.1, frame 4410 starts 0.3, and the
// last frame, 17639, gets 0.7. `name` goes into the JSON unescaped, so it must already be valid
// inside a JSON string.
fs::path writeSinglePack(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    writeAudio(folder / "sound.wav", 44100, 1, 4 * 4410, AudioFormat::WavFloat,
               [](int64_t frame, int) { return float(kSingleLevels[frame / 4410]); });
    writeMechvibesConfig(folder, R"({
        "id": "sound-pack-1700000000000",
        "name": ")" + name + R"(",
        "author": "Tester",
        "key_define_type": "single",
        "includes_numpad": false,
        "sound": "sound.wav",
        "defines": {
            "30": [0, 100], "31": [100, 100], "57": [200, 100], "3675": [300, 100],
            "57416": [100, 100], "3666": [0, 50], "9999": [0, 50]
        }
    })");
    return folder;
}

fs::path writeMultiPack(const fs::path& folder) {
    fs::create_directories(folder / "sub");
    writeLevel(folder / "a.wav", 0.2f);
    writeLevel(folder / "space.wav", 0.4f);
    writeLevel(folder / "sub" / "z.wav", 0.6f);
    writeMechvibesConfig(folder, R"({
        "id": "sound-pack-1700000000001",
        "name": "Multi Pack",
        "key_define_type": "multi",
        "sound": "",
        "defines": {"30": "a.wav", "31": null, "32": "missing.wav", "57": "space.wav",
                    "44": "sub/z.wav"}
    })");
    return folder;
}

fs::path writeSinglePackWithDefines(const fs::path& folder, const std::string& definesJson,
                                    const std::string& sound) {
    // Called for its sound.wav; its config goes to the same path as the one written next.
    // `definesJson` is inserted as raw text, so it can be any JSON value, or none at all.
    writeSinglePack(folder);
    writeMechvibesConfig(folder, R"({"id": "hostile", "name": "Hostile",
        "key_define_type": "single", "sound": ")" +
                                     sound + R"(", "defines": )" + definesJson + "}");
    return folder;
}

void writeFlacClaiming(const fs::path& file, uint64_t claimedFrames) {
    writeAudio(file, 44100, 1, 4410, AudioFormat::Flac);
    // STREAMINFO follows "fLaC" and its block header; its total sample count is the low 36
    // bits of the big-endian 64 bits at byte 18 of the file.
    std::fstream flac(file, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char field[8];
    flac.seekg(18);
    flac.read(reinterpret_cast<char*>(field), sizeof field);
    uint64_t value = 0;
    for (const unsigned char byte : field) {
        value = value << 8 | byte;
    }
    // The upper 28 bits hold sample rate, channels and sample size and must survive. A claim of
    // 2^36 or more loses its high bits.
    constexpr uint64_t countMask = (uint64_t{1} << 36) - 1;
    value = (value & ~countMask) | (claimedFrames & countMask);
    // Least significant byte last, to restore the big-endian order.
    for (int i = 7; i >= 0; --i) {
        field[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
    // Besides going back to the field, this seek is required between reading and writing on one
    // fstream.
    flac.seekp(18);
    flac.write(reinterpret_cast<const char*>(field), sizeof field);
}

}  // namespace clatterly::test
