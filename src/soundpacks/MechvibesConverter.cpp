#include "soundpacks/MechvibesConverter.h"

#include "base/Log.h"
#include "soundpacks/FileBytes.h"
#include "soundpacks/FolderTree.h"
#include "soundpacks/SoundpackConfig.h"

#include <sndfile.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

// Fade over the first or last 2 ms of a slice whose cut falls into sound, so a slice that
// starts mid-waveform does not click.
constexpr double kFadeSeconds = 0.002;
// Below this a sample counts as silence (about -60 dBFS).
constexpr float kSilence = 0.001f;
// Keys whose sound stands in for every key the pack leaves out, most common first.
constexpr const char* kDefaultKeys[] = {"a", "e", "space", "s", "enter"};

struct Failure {
    std::string message;
};

// Interleaved float samples of one file, at its own rate and channel count.
struct Audio {
    std::vector<float> samples;
    int channels = 0;
    int sampleRate = 0;
    int64_t frames() const { return channels == 0 ? 0 : int64_t(samples.size()) / channels; }
};

std::optional<Audio> readAudio(const fs::path& file, std::string& why) {
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    if (handle == nullptr) {
        why = sf_strerror(nullptr);
        return std::nullopt;
    }
    Audio audio;
    audio.channels = info.channels;
    audio.sampleRate = info.samplerate;
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0 ||
        info.frames > (int64_t{1} << 31) / info.channels) {
        sf_close(handle);
        why = "unsupported length or format";
        return std::nullopt;
    }
    audio.samples.resize(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(handle, audio.samples.data(), info.frames);
    sf_close(handle);
    audio.samples.resize(static_cast<size_t>(std::max<sf_count_t>(read, 0) * info.channels));
    return audio;
}

void writeWav(const fs::path& file, const float* samples, int64_t frames, int channels,
              int sampleRate) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
    if (handle == nullptr) {
        throw Failure{"cannot write '" + file.string() + "': " + sf_strerror(nullptr)};
    }
    sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t written = sf_writef_float(handle, samples, frames);
    sf_close(handle);
    if (written != frames) {
        throw Failure{"cannot write '" + file.string() + "'"};
    }
}

bool isSilent(const float* frame, int channels) {
    return std::all_of(frame, frame + channels, [](float s) { return std::fabs(s) < kSilence; });
}

// A slice copied out of `audio`, faded in where its first frame is not silent and faded
// out where its last frame is not.
std::vector<float> cutSlice(const Audio& audio, int64_t start, int64_t count) {
    const int channels = audio.channels;
    std::vector<float> slice(audio.samples.begin() + start * channels,
                             audio.samples.begin() + (start + count) * channels);
    const int64_t fade = std::min<int64_t>(
        count, std::max<int64_t>(1, int64_t(std::llround(audio.sampleRate * kFadeSeconds))));
    const bool fadeIn = !isSilent(slice.data(), channels);
    const bool fadeOut = !isSilent(slice.data() + (count - 1) * channels, channels);
    for (int64_t i = 0; i < fade; ++i) {
        const float gain = float(i) / float(fade);
        for (int c = 0; c < channels; ++c) {
            if (fadeIn) {
                slice[i * channels + c] *= gain;
            }
            if (fadeOut) {
                slice[(count - 1 - i) * channels + c] *= gain;
            }
        }
    }
    return slice;
}

std::optional<fs::path> findConfig(const fs::path& root) {
    if (fs::is_regular_file(fs::symlink_status(root / "config.json"))) {
        return root / "config.json";
    }
    for (const fs::path& item : listFolderTree(root)) {
        if (item.filename() == "config.json" && fs::is_regular_file(fs::symlink_status(item))) {
            return item;
        }
    }
    return std::nullopt;
}

// Private temporary folder, removed with everything in it when the conversion ends.
class ScratchFolder {
  public:
    explicit ScratchFolder(fs::path path) : path_(std::move(path)) {
        std::error_code error;
        fs::create_directories(path_, error);
        if (error) {
            throw Failure{"cannot create '" + path_.string() + "': " + error.message()};
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Reads the files a config names, only from inside the pack folder, never through a link,
// and never more bytes in all than the limits allow.
class PackFiles {
  public:
    PackFiles(fs::path root, uint64_t maxBytes) : maxBytes_(maxBytes) {
        std::error_code error;
        root_ = fs::canonical(root, error);
        if (error) {
            throw Failure{"cannot open '" + root.string() + "': " + error.message()};
        }
    }

    // The file's location, or empty when it does not exist. Throws for a name that leaves
    // the pack or goes through a symbolic link.
    std::optional<fs::path> locate(const std::string& name) {
        const fs::path relative = fs::path(name).lexically_normal();
        if (relative.is_absolute() || relative.empty() || *relative.begin() == "..") {
            throw Failure{"file name '" + name + "' points outside the pack"};
        }
        fs::path file = root_;
        for (const fs::path& part : relative) {
            file /= part;
            std::error_code error;
            const auto status = fs::symlink_status(file, error);
            if (error || !fs::exists(status)) {
                return std::nullopt;
            }
            if (fs::is_symlink(status)) {
                throw Failure{"file '" + name + "' is a symbolic link"};
            }
        }
        if (!fs::is_regular_file(fs::symlink_status(file))) {
            return std::nullopt;
        }
        std::error_code error;
        bytes_ += fs::file_size(file, error);
        if (bytes_ > maxBytes_) {
            throw Failure{"the pack's sound files are larger than the import allows"};
        }
        return file;
    }

  private:
    fs::path root_;
    uint64_t maxBytes_;
    uint64_t bytes_ = 0;
};

std::string sanitizedStem(const std::string& name) {
    std::string stem = fs::path(name).stem().string();
    for (char& c : stem) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
            c = '_';
        }
    }
    return stem.empty() ? "sound" : stem;
}

class Converter {
  public:
    Converter(const MechvibesPack& pack, const fs::path& packFolder, const fs::path& output,
              const LinuxKeyCodeTranslator& translate, const ZipLimits& limits)
        : pack_(pack),
          files_(packFolder, limits.maxTotalBytes),
          output_(output),
          translate_(translate),
          maxFiles_(limits.maxEntries) {}

    MechvibesConversion run() {
        std::error_code error;
        fs::create_directories(output_, error);
        if (error) {
            throw Failure{"cannot create '" + output_.string() + "': " + error.message()};
        }
        conversion_.id = mechvibesPackUuid(pack_.id, pack_.name);
        conversion_.name = pack_.name;
        if (pack_.defineType == MechvibesPack::DefineType::Single) {
            convertSingle();
        } else {
            convertMulti();
        }
        if (sounds_.empty()) {
            std::string message = "no key of the pack has a sound that can be played";
            if (!conversion_.problems.empty()) {
                message += " (" + conversion_.problems.front() +
                           (conversion_.problems.size() > 1 ? ", ...)" : ")");
            }
            throw Failure{message};
        }
        writeConfig();
        conversion_.keyCount = sounds_.size();
        return conversion_;
    }

  private:
    // The key name of a code, or empty after noting the code as skipped.
    std::optional<std::string> keyName(int64_t code) {
        auto name = keyNameForMechvibesCode(code, translate_);
        if (!name) {
            engineLog.debug("Mechvibes key code %lld has no key here; skipped",
                            static_cast<long long>(code));
            conversion_.skippedCodes.push_back(code);
        }
        return name;
    }

    void addSound(const std::string& name, const std::string& file) {
        auto& list = sounds_[name];
        if (std::find(list.begin(), list.end(), file) == list.end()) {
            list.push_back(file);
        }
    }

    std::string newFileName(const std::string& stem) {
        if (++fileCount_ > maxFiles_) {
            throw Failure{"the pack has more sounds than the import allows"};
        }
        std::string name = stem + ".wav";
        for (int n = 2; !usedNames_.insert(name).second; ++n) {
            name = stem + "-" + std::to_string(n) + ".wav";
        }
        return name;
    }

    void convertSingle() {
        const auto file = files_.locate(pack_.sound);
        if (!file) {
            throw Failure{"the sound file '" + pack_.sound + "' is missing"};
        }
        std::string why;
        const auto audio = readAudio(*file, why);
        if (!audio) {
            throw Failure{"the sound file '" + pack_.sound + "' cannot be decoded: " + why};
        }
        const double framesPerMs = audio->sampleRate / 1000.0;
        std::map<std::pair<int64_t, int64_t>, std::string> cut;  // slice -> its file
        for (const auto& define : pack_.defines) {
            const auto name = keyName(define.code);
            if (!name) {
                continue;
            }
            const int64_t start = std::llround(define.slice->startMs * framesPerMs);
            const int64_t end = std::min<int64_t>(
                audio->frames(), start + std::llround(define.slice->durationMs * framesPerMs));
            if (end <= start) {
                engineLog.debug("Mechvibes key code %lld has an empty slice; skipped",
                                static_cast<long long>(define.code));
                continue;
            }
            auto [it, isNew] = cut.try_emplace({start, end - start});
            if (isNew) {
                it->second = newFileName("key-" + std::to_string(define.code));
                const auto slice = cutSlice(*audio, start, end - start);
                writeWav(output_ / it->second, slice.data(), end - start, audio->channels,
                         audio->sampleRate);
            }
            addSound(*name, it->second);
        }
    }

    void convertMulti() {
        std::map<std::string, std::optional<std::string>> written;  // source -> its file
        for (const auto& define : pack_.defines) {
            const auto name = keyName(define.code);
            if (!name) {
                continue;
            }
            auto [it, isNew] = written.try_emplace(*define.file);
            if (isNew) {
                it->second = transcode(*define.file);
            }
            if (it->second) {
                addSound(*name, *it->second);
            }
        }
    }

    std::optional<std::string> transcode(const std::string& source) {
        const auto file = files_.locate(source);
        if (!file) {
            conversion_.problems.push_back("missing file '" + source + "'");
            return std::nullopt;
        }
        std::string why;
        const auto audio = readAudio(*file, why);
        if (!audio || audio->frames() == 0) {
            conversion_.problems.push_back("cannot decode '" + source + "'" +
                                           (why.empty() ? "" : ": " + why));
            return std::nullopt;
        }
        const std::string name = newFileName(sanitizedStem(source));
        writeWav(output_ / name, audio->samples.data(), audio->frames(), audio->channels,
                 audio->sampleRate);
        return name;
    }

    void writeConfig() {
        nlohmann::json sounds = nlohmann::json::object();
        for (const auto& [name, files] : sounds_) {
            sounds[name] = {{"down", files}, {"up", nlohmann::json::array()}};
        }
        for (const char* key : kDefaultKeys) {
            if (sounds_.contains(key)) {
                sounds["default"] = sounds[key];
                break;
            }
        }
        if (!sounds.contains("default")) {
            sounds["default"] = sounds.begin().value();
        }
        const nlohmann::json config = {
            {"id", conversion_.id.toString()},
            {"metadata",
             {{"name", pack_.name},
              {"brand", "Mechvibes"},
              {"author", pack_.author.empty() ? "Unknown" : pack_.author},
              {"category", "keyboard"},
              {"supportsKeyUp", false}}},
            {"license", {{"type", "Unknown"}, {"url", ""}}},
            {"sounds", sounds},
        };
        const std::string text = config.dump(2) + "\n";
        FILE* out = std::fopen((output_ / "config.json").c_str(), "wb");
        if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
            if (out != nullptr) {
                std::fclose(out);
            }
            throw Failure{"cannot write the converted config.json"};
        }
        std::fclose(out);
    }

    const MechvibesPack& pack_;
    PackFiles files_;
    fs::path output_;
    const LinuxKeyCodeTranslator& translate_;
    uint64_t maxFiles_;
    uint64_t fileCount_ = 0;
    std::set<std::string> usedNames_;
    std::map<std::string, std::vector<std::string>> sounds_;
    MechvibesConversion conversion_;
};

bool hasZipExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".zip";
}

MechvibesConversion convertFolder(const fs::path& folder, const fs::path& output,
                                  const LinuxKeyCodeTranslator& translate,
                                  const ZipLimits& limits) {
    const auto configFile = findConfig(folder);
    if (!configFile) {
        throw Failure{"no config.json found"};
    }
    const auto bytes = readSoundpackConfigBytes(*configFile);
    if (!bytes) {
        throw Failure{bytes.error().description};
    }
    if (decodeSoundpackConfig(*bytes).ok()) {
        throw Failure{
            "this is a Clatterly soundpack, not a Mechvibes one: open it as a "
            ".clatterly archive or folder"};
    }
    auto pack = decodeMechvibesConfig(*bytes);
    if (!pack) {
        throw Failure{pack.error().message};
    }
    return Converter(*pack, configFile->parent_path(), output, translate, limits).run();
}

}  // namespace

bool isMechvibesSource(const fs::path& source) {
    std::error_code error;
    const auto status = fs::status(source, error);
    if (fs::is_regular_file(status)) {
        return hasZipExtension(source);
    }
    if (!fs::is_directory(status)) {
        return false;
    }
    const auto configFile = findConfig(source);
    if (!configFile) {
        return false;
    }
    const auto bytes = readSoundpackConfigBytes(*configFile);
    return bytes && looksLikeMechvibesConfig(*bytes);
}

Result<MechvibesConversion, MechvibesError> convertMechvibesPack(
    const fs::path& source, const fs::path& outputFolder, const LinuxKeyCodeTranslator& translate,
    const fs::path& temporaryDirectory, const ZipLimits& limits) {
    try {
        if (fs::exists(fs::symlink_status(outputFolder))) {
            throw Failure{"'" + outputFolder.string() + "' already exists"};
        }
        std::error_code error;
        const auto status = fs::status(source, error);
        if (fs::is_directory(status)) {
            return convertFolder(source, outputFolder, translate, limits);
        }
        if (!fs::is_regular_file(status)) {
            throw Failure{"'" + source.string() + "' is neither a folder nor a file"};
        }
        if (!hasZipExtension(source)) {
            throw Failure{"'" + source.string() + "' is not a .zip archive"};
        }
        const ScratchFolder unpacked(temporaryDirectory /
                                     ("clatterly-" + Uuid::random().toString()));
        auto extracted = extractZipArchive(source, unpacked.path(), limits);
        if (!extracted) {
            throw Failure{"cannot unpack: " + extracted.error().message};
        }
        return convertFolder(unpacked.path(), outputFolder, translate, limits);
    } catch (const Failure& failure) {
        return MechvibesError{failure.message};
    } catch (const std::exception& error) {
        return MechvibesError{error.what()};
    }
}

Result<Soundpack, SoundpackError> importMechvibesPack(const fs::path& source,
                                                      const SoundpackLocations& locations,
                                                      const LinuxKeyCodeTranslator& translate,
                                                      MechvibesConversion* conversion,
                                                      const ZipLimits& limits) {
    try {
        const ScratchFolder scratch(locations.temporaryDirectory /
                                    ("clatterly-" + Uuid::random().toString()));
        const fs::path packFolder = scratch.path() / "pack";
        auto converted = convertMechvibesPack(source, packFolder, translate,
                                              locations.temporaryDirectory, limits);
        if (!converted) {
            return SoundpackError{soundpackErrorDomain, soundpackErrorMechvibes,
                                  converted.error().message};
        }
        if (conversion != nullptr) {
            *conversion = *converted;
        }
        return importSoundpackArchive(packFolder.string() + "/", locations, limits);
    } catch (const Failure& failure) {
        return SoundpackError{soundpackErrorDomain, soundpackErrorMechvibes, failure.message};
    }
}

}  // namespace clatterly
