// Feeds arbitrary bytes to the config.json decoder and, when they decode, asks the decoded
// config for sounds the way a key press does.
#include "soundpacks/SoundFilesForKey.h"
#include "soundpacks/SoundpackConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace clatterly;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto config = decodeSoundpackConfig(bytes);
    if (!config) {
        if (config.error().message.empty()) {
            std::abort();  // every failure must say why
        }
        return 0;
    }
    for (const char* key : {"a", "space", "default", "left", ""}) {
        for (const bool isUp : {false, true}) {
            const auto files = soundFilesForKey(*config, key, isUp);
            const auto filtered = soundFilesForKey(
                *config, key, isUp, [](const std::string& name) { return name.size() % 2 == 0; });
            if (filtered.size() > files.size() && !files.empty()) {
                std::abort();
            }
        }
    }
    return 0;
}
