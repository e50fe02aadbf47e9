// Decodes arbitrary bytes as a sound file (the extension picks no decoder: libsndfile looks at
// the content) and checks what loading promises whatever the header claims: no crash, no
// allocation beyond the limits, and a result that is whole interleaved stereo.
#include "FuzzSupport.h"
#include "engine/SoundDecoder.h"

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

const fs::path& inputFile() {
    static const fs::path file = clatterly::fuzz::makeScratchFolder() / "input.wav";
    return file;
}

using clatterly::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace clatterly;
    clatterly::fuzz::writeInput(inputFile(), data, size);
    // Small limits keep each run fast and inside the fuzzer's memory limit; the checks are
    // the same at any size. 44.1 kHz makes most inputs go through the resampler.
    const SoundLoadLimits limits{.maxSoundBytes = 4u << 20, .maxPackBytes = 4u << 20};
    for (const double rate : {44100.0, 48000.0}) {
        const DecodeResult result = decodeSoundWithin(inputFile(), rate, limits, 2u << 20);
        if (result.status != DecodeStatus::decoded) {
            check(!result.sound, "a sound without the decoded status");
            continue;
        }
        check(result.sound && result.sound->data, "decoded without samples");
        check(result.sound->frameCount >= 0, "a negative frame count");
        check(result.sound->data->size() == static_cast<size_t>(result.sound->frameCount) * 2,
              "samples that are not whole stereo frames");
        check(decodedBytes(*result.sound) <= (2u << 20), "a sound over its budget");
    }
    return 0;
}
