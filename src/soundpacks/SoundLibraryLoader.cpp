#include "soundpacks/SoundLibraryLoader.h"

#include "base/Log.h"
#include "soundpacks/SoundpackLibrary.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

std::string lowercaseExtension(const fs::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

struct FoundFile {
    fs::path path;
    std::string relativeName;
};

// A depth-first walk in name order, without following symbolic links, so the same folder
// always loads the same way (the later of two equal file names owns the bare name). False
// when `stop` ended it.
bool collectFiles(const fs::path& folder, const std::string& prefix, const StopRequested& stop,
                  std::vector<FoundFile>& out) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        return true;
    }
    std::vector<std::pair<std::string, fs::directory_entry>> entries;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        entries.emplace_back(it->path().filename().string(), *it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, entry] : entries) {
        if (stop && stop()) {
            return false;
        }
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        if (entry.is_directory(error) && !entry.is_symlink(error)) {
            if (!collectFiles(entry.path(), relative, stop, out)) {
                return false;
            }
        } else {
            out.push_back({entry.path(), relative});
        }
    }
    return true;
}

bool isRegularFile(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(file, error));
}

// A listed mouse sound stays inside its pack folder: leading "/" are dropped and a name
// with a ".." component is refused, so a config cannot point the decoder at other files.
std::optional<fs::path> fileInsidePack(const fs::path& folder, const std::string& name) {
    fs::path result = folder;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::string_view component(name.data() + start, end - start);
        if (component == "..") {
            return std::nullopt;
        }
        if (!component.empty() && component != ".") {
            result /= fs::path(std::string(component));
        }
        start = end + 1;
    }
    return result;
}

std::string byteCount(uint64_t bytes) {
    constexpr uint64_t mebibyte = uint64_t{1} << 20;
    return bytes % mebibyte == 0 ? std::to_string(bytes / mebibyte) + " MiB"
                                 : std::to_string(bytes) + " bytes";
}

}  // namespace

SoundLibraryLoader::SoundLibraryLoader(SoundLibraries& libraries, SampleRate sampleRate,
                                       SoundpackLocations locations, SoundLoadLimits limits)
    : libraries_(libraries),
      sampleRate_(std::move(sampleRate)),
      locations_(std::move(locations)),
      limits_(limits) {}

// Decodes one file of a library within what the library may still take. False when the
// library is full or the load was stopped: nothing more should be decoded for it.
bool SoundLibraryLoader::decodeInto(const fs::path& file, const Soundpack& soundpack,
                                    double sampleRate, const StopRequested& stop,
                                    uint64_t& bytesUsed, std::optional<PCMSound>& sound) const {
    DecodeResult result =
        decodeSoundWithin(file, sampleRate, limits_, limits_.maxPackBytes - bytesUsed, stop);
    switch (result.status) {
        case DecodeStatus::decoded:
            bytesUsed += decodedBytes(*result.sound);
            sound = std::move(result.sound);
            return true;
        case DecodeStatus::failed:
            return true;
        case DecodeStatus::overBudget:
            audioLog.error(
                "Stopped loading soundpack '%s' at '%s': its sounds would take more than %s",
                soundpack.name.c_str(), file.string().c_str(),
                byteCount(limits_.maxPackBytes).c_str());
            return false;
        case DecodeStatus::stopped:
            return false;
    }
    return false;
}

std::shared_ptr<const SoundLibrary> SoundLibraryLoader::loadKeyboardLibrary(
    const Soundpack& soundpack, double sampleRate, const StopRequested& stop) const {
    auto library = std::make_shared<SoundLibrary>();
    const std::optional<fs::path> folder = soundpackFolderURL(soundpack.path, locations_);
    if (!folder) {
        audioLog.error("Sound directory not found for soundpack: '%s'", soundpack.name.c_str());
        return library;
    }
    std::vector<FoundFile> files;
    if (!collectFiles(*folder, "", stop, files)) {
        return nullptr;
    }
    uint64_t bytesUsed = 0;
    for (const FoundFile& file : files) {
        if (stop && stop()) {
            return nullptr;
        }
        const std::string extension = lowercaseExtension(file.path);
        if (extension != "mp3" && extension != "wav") {
            continue;
        }
        if (!isRegularFile(file.path)) {
            continue;
        }
        std::optional<PCMSound> sound;
        if (!decodeInto(file.path, soundpack, sampleRate, stop, bytesUsed, sound)) {
            break;
        }
        if (!sound) {
            continue;
        }
        try {
            (*library)[file.path.filename().string()] = *sound;
            (*library)[file.relativeName] = std::move(*sound);
        } catch (const std::bad_alloc&) {
            audioLog.error("PCM decode failed: %s",
                           (file.path.string() + ": not enough memory").c_str());
        }
    }
    if (stop && stop()) {
        return nullptr;
    }
    audioLog.info("Preloaded %ld sounds for soundpack: '%s'", static_cast<long>(library->size()),
                  soundpack.name.c_str());
    return library;
}

std::shared_ptr<const MouseSoundLibrary> SoundLibraryLoader::loadMouseLibrary(
    const Soundpack& soundpack, const SoundpackConfig& config, double sampleRate,
    const StopRequested& stop) const {
    auto library = std::make_shared<MouseSoundLibrary>();
    const std::optional<fs::path> folder = soundpackFolderURL(soundpack.path, locations_);
    if (!folder) {
        audioLog.error("Mouse sound directory not found for soundpack: '%s'",
                       soundpack.name.c_str());
        return library;
    }
    struct Row {
        MouseButtonEvent event;
        const char* key;
        bool isUp;
    };
    static constexpr Row rows[] = {{MouseButtonEvent::leftDown, "left", false},
                                   {MouseButtonEvent::leftUp, "left", true},
                                   {MouseButtonEvent::rightDown, "right", false},
                                   {MouseButtonEvent::rightUp, "right", true}};
    uint64_t bytesUsed = 0;
    bool full = false;
    for (const Row& row : rows) {
        const auto entry = config.sounds.find(row.key);
        if (entry == config.sounds.end()) {
            continue;
        }
        std::vector<PCMSound> sounds;
        for (const std::string& name : row.isUp ? entry->second.up : entry->second.down) {
            if (full) {
                break;
            }
            const std::optional<fs::path> file = fileInsidePack(*folder, name);
            if (!file) {
                audioLog.error("PCM decode failed: %s",
                               ("'" + name + "' lies outside the soundpack folder").c_str());
                continue;
            }
            std::optional<PCMSound> sound;
            full = !decodeInto(*file, soundpack, sampleRate, stop, bytesUsed, sound);
            if (sound) {
                sounds.push_back(std::move(*sound));
            }
        }
        if (!sounds.empty()) {
            (*library)[row.event] = std::move(sounds);
        }
    }
    if (stop && stop()) {
        return nullptr;
    }
    audioLog.info("Preloaded mouse sounds: %ld events for '%s'", static_cast<long>(library->size()),
                  soundpack.name.c_str());
    return library;
}

void SoundLibraryLoader::preloadSounds(const Soundpack& soundpack) {
    installKeyboardLibrary(loadKeyboardLibrary(soundpack, sampleRate()));
}

void SoundLibraryLoader::preloadMouseSounds(const Soundpack& soundpack,
                                            const SoundpackConfig& config) {
    installMouseLibrary(loadMouseLibrary(soundpack, config, sampleRate()));
}

void SoundLibraryLoader::installKeyboardLibrary(std::shared_ptr<const SoundLibrary> library) {
    libraries_.replaceKeyboard(std::move(library));
}

void SoundLibraryLoader::installMouseLibrary(std::shared_ptr<const MouseSoundLibrary> library) {
    libraries_.replaceMouse(std::move(library));
}

void SoundLibraryLoader::clearSounds() {
    libraries_.replaceKeyboard(std::make_shared<const SoundLibrary>());
}

void SoundLibraryLoader::clearMouseSounds() {
    libraries_.replaceMouse(std::make_shared<const MouseSoundLibrary>());
}

}  // namespace clatterly
