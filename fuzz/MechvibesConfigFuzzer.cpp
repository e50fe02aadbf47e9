// Converts a Mechvibes pack whose config.json is arbitrary bytes. The pack folder holds a
// short WAV file under the names a config is likely to use. Checks what the conversion
// promises: a failure says why in one line, nothing is written outside the output folder,
// no more than the limits allow is written, and a converted config decodes.
#include "FuzzSupport.h"
#include "soundpacks/MechvibesConverter.h"
#include "soundpacks/SoundpackConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// 100 ms of 16-bit mono at 8 kHz: a ramp, so every slice holds sound.
void writeWav(const fs::path& file) {
    constexpr uint32_t frames = 800;
    std::string bytes = "RIFF";
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    put(36 + frames * 2, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);     // integer PCM
    put(1, 2);     // mono
    put(8000, 4);  // rate
    put(16000, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(frames * 2, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        put((i * 40) & 0xFFFF, 2);
    }
    std::ofstream(file, std::ios::binary) << bytes;
}

struct Tree {
    fs::path root;
    fs::path pack;
    fs::path output;
    fs::path temporary;

    Tree() {
        root = clatterly::fuzz::makeScratchFolder();
        pack = root / "pack";
        output = root / "out";
        temporary = root / "tmp";
        fs::create_directories(pack / "sub");
        fs::create_directories(temporary);
        for (const char* name : {"sound.wav", "sound.ogg", "a.wav", "1.wav", "sub/b.wav"}) {
            writeWav(pack / name);
        }
    }
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Tree& tree() {
    static Tree instance;
    return instance;
}

using clatterly::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace clatterly;
    Tree& t = tree();
    clatterly::fuzz::writeInput(t.pack / "config.json", data, size);
    // Linux key codes as the key-name table's codes: enough keys get names.
    const LinuxKeyCodeTranslator translate = [](uint16_t code) {
        return std::optional<int64_t>(code);
    };
    // Small limits keep each run fast; the limit logic is the same at any size.
    const ZipLimits limits{1u << 20, 200};
    const auto result = convertMechvibesPack(t.pack, t.output, translate, t.temporary, limits);
    if (!result) {
        check(!result.error().message.empty(), "an error without a message");
        check(result.error().message.find('\n') == std::string::npos, "a message of two lines");
    }

    std::error_code error;
    check(fs::is_empty(t.temporary, error), "temporary folder left behind");
    uint64_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(t.root)) {
        const fs::path& path = entry.path();
        if (path.string().starts_with(t.output.string())) {
            check(!entry.is_symlink(), "a symbolic link was created");
            if (entry.is_regular_file() && path.filename() != "config.json") {
                written += entry.file_size();
            }
            continue;
        }
        check(path.string().starts_with(t.pack.string()) || path == t.temporary,
              "something written outside the output folder");
    }
    check(written <= limits.maxTotalBytes, "more written than the limits allow");
    if (result) {
        std::ifstream in(t.output / "config.json", std::ios::binary);
        const std::string converted((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
        check(decodeSoundpackConfig(converted).ok(), "a converted config that does not decode");
    }
    fs::remove_all(t.output, error);
    return 0;
}
