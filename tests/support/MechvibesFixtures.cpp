#include "support/MechvibesFixtures.h"

#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"

namespace clatterly::test {

namespace fs = std::filesystem;

namespace {

void writeLevel(const fs::path& file, float level) {
    writeAudio(file, 44100, 1, 2205, AudioFormat::WavFloat,
               [level](int64_t, int) { return level; });
}

}  // namespace

void writeMechvibesConfig(const fs::path& folder, const std::string& json) {
    writeFile(folder / "config.json", json);
}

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

}  // namespace clatterly::test
