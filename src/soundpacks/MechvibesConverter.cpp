/*
 * Turns a Mechvibes pack, given as a folder or a .zip archive, into a folder of WAV files with a
 * new config.json. An archive is unpacked into a scratch folder first; then convertFolder() finds
 * and decodes the config and a Converter does the work, either cutting one sound file into slices
 * or transcoding separate files. A problem that ends the conversion is thrown as Failure, which
 * convertMechvibesPack() turns into an error result; a bad slice or one unusable file among
 * several is only noted in the conversion. The import entry point converts into a staging folder
 * and installs from there.
 */
#include "soundpacks/MechvibesConverter.h"

#include "base/Log.h"
#include "base/ScratchFolder.h"
#include "engine/SoundDecoder.h"
#include "engine/WavWriter.h"
#include "soundpacks/FileBytes.h"
#include "soundpacks/FolderTree.h"
#include "soundpacks/SoundpackConfig.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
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

// Thrown by the helpers below and caught in convertMechvibesPack(). It does not derive from
// std::exception, so it needs its own catch clause there.
struct Failure {
    std::string message;
};

// The engine's reader gives interleaved stereo.
constexpr int kChannels = 2;

// Sound files are read by the engine's own reader within its limits, whatever their headers
// claim, at their own rate. A "single" pack's one file holds every key's sound, so it may
// take what a whole library may; any other file what one sound may.
DecodeResult decodePackSound(const fs::path& file, bool holdsWholePack) {
    SoundLoadLimits limits;
    if (holdsWholePack) {
        limits.maxSoundBytes = limits.maxPackBytes;
    }
    return decodeSoundWithin(file, fileSampleRate, limits, std::numeric_limits<uint64_t>::max(), {},
                             false);
}

// A file's own rate, in whole hertz as WAV files keep it.
int wholeRate(const DecodeResult& decoded) {
    return int(std::lround(decoded.sampleRate));
}

// One frame is silent only when all its channels are below the threshold: (0.0005, 0.002) is not.
// An amplitude of 0.001 is 20 * log10(0.001) = -60 dB.
bool isSilent(const float* frame, int channels) {
    return std::all_of(frame, frame + channels, [](float s) { return std::fabs(s) < kSilence; });
}

// A slice copied out of `sound`, faded in where its first frame is not silent and faded
// out where its last frame is not.
std::vector<float> cutSlice(const PCMSound& sound, int sampleRate, int64_t start, int64_t count) {
    // Needs start >= 0, count >= 1 and start + count within the sound, since the range is copied
    // without a check. Offsets are multiplied by channels because samples are interleaved: frame
    // 10 begins at sample 20.
    const int channels = kChannels;
    std::vector<float> slice(sound.data->begin() + start * channels,
                             sound.data->begin() + (start + count) * channels);
    // At 44100 Hz the fade is 88 frames (88.2 rounded), with gains 0, 1/88 and so on up to 87/88.
    // It is at least 1, which keeps the division below valid at very low rates, and at most count,
    // which keeps both ramps inside a short slice.
    const int64_t fade = std::min<int64_t>(
        count, std::max<int64_t>(1, int64_t(std::llround(sampleRate * kFadeSeconds))));
    // Both ends are judged before the loop changes any sample, since in a short slice the ramps
    // overlap.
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

// Reads the files a config names, only from inside the pack folder, never through a link,
// and never more bytes in all than the limits allow.
class PackFiles {
  public:
    // The root is made canonical once, so links on the way to the pack are accepted while locate()
    // refuses those below it.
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
        // Normalizing folds inner dots, so a relative name that leaves the pack shows it in its
        // first part: "a/../b.wav" becomes "b.wav" and passes, "a/../../b.wav" becomes "../b.wav"
        // and is refused.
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
        // Each call that gets here adds the file's size, even for a file located before, so
        // callers ask once per source name.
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

// Gives a name without separators or dots: "sounds/Key A.ogg" becomes "Key_A". Different sources
// can end up with the same stem; newFileName() tells them apart.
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
    // Keeps references to the pack and the translator, so both must outlive the converter. The
    // byte limit is applied twice, separately to what is read and to what is written.
    Converter(const MechvibesPack& pack, const fs::path& packFolder, const fs::path& output,
              const LinuxKeyCodeTranslator& translate, const ZipLimits& limits)
        : pack_(pack),
          files_(packFolder, limits.maxTotalBytes),
          output_(output),
          translate_(translate),
          maxFiles_(limits.maxEntries),
          maxBytesWritten_(limits.maxTotalBytes) {}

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
        // Single unplayable keys do not fail a conversion; having no key left does. The first
        // noted problem is quoted, with ", ..." when there are more.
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
        // Several defines may lead to one key, which then gets a list of sounds in the order of
        // the defines; a file already listed is not added again.
        auto& list = sounds_[name];
        if (std::find(list.begin(), list.end(), file) == list.end()) {
            list.push_back(file);
        }
    }

    std::string newFileName(const std::string& stem) {
        // Exactly maxFiles_ names are allowed. A clash gets a number from 2 on: click.ogg and
        // click.mp3 become click.wav and click-2.wav. The loop tests each candidate, since a
        // source may itself be called click-2.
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
        // With one file behind all keys, a missing or undecodable sound ends the conversion,
        // whereas convertMulti() goes on with the other files.
        if (!file) {
            throw Failure{"the sound file '" + pack_.sound + "' is missing"};
        }
        const DecodeResult decoded = decodePackSound(*file, true);
        if (!decoded.sound) {
            throw Failure{"the sound file '" + pack_.sound +
                          "' cannot be decoded: " + decoded.reason};
        }
        const PCMSound& sound = *decoded.sound;
        const int sampleRate = wholeRate(decoded);
        std::map<std::pair<int64_t, int64_t>, std::string> cut;  // slice -> its file
        for (const auto& define : pack_.defines) {
            const auto name = keyName(define.code);
            if (!name) {
                continue;
            }
            // sliceFrames() reads define.slice without testing it, so every define of a single
            // pack must carry one; convertMulti() relies on define.file in the same way.
            const auto frames = sliceFrames(define, sound, sampleRate);
            if (!frames) {
                continue;
            }
            const auto [start, count] = *frames;
            // Keys that share a slice share one WAV file, named after the code of the first define
            // that used it. The map is keyed by clipped frames, so differing millisecond values
            // that round to the same range count as one slice.
            auto [it, isNew] = cut.try_emplace(*frames);
            if (isNew) {
                it->second = newFileName("key-" + std::to_string(define.code));
                const auto slice = cutSlice(sound, sampleRate, start, count);
                writeSound(output_ / it->second, slice.data(), count, sampleRate);
            }
            addSound(*name, it->second);
        }
    }

    // The first frame and the frame count of a define's slice, clipped to the file; empty
    // after noting why a slice has no sound. Worked out in floating point, since a config
    // may give any number of milliseconds and only a slice within the file fits an integer.
    std::optional<std::pair<int64_t, int64_t>> sliceFrames(const MechvibesPack::Define& define,
                                                           const PCMSound& sound, int sampleRate) {
        // At 44100 Hz there are 44.1 frames per ms, so the slice [1000, 150] starts at frame 44100
        // and ends at 50715, giving 6615 frames. In a file of 48000 frames the end is clipped and
        // 3900 remain.
        const double framesPerMs = sampleRate / 1000.0;
        const double fileFrames = double(sound.frameCount);
        const double start = std::round(define.slice->startMs * framesPerMs);
        const double end =
            std::min(fileFrames, std::round(start + define.slice->durationMs * framesPerMs));
        const auto refuse = [&](const std::string& why) {
            char text[256];
            std::snprintf(text, sizeof text, "key %lld: the slice [%g, %g] %s",
                          static_cast<long long>(define.code), define.slice->startMs,
                          define.slice->durationMs, why.c_str());
            conversion_.problems.emplace_back(text);
            engineLog.debug("Mechvibes %s; skipped", text);
            return std::nullopt;
        };
        // Written as a negation so that a start that is not a number is refused as well.
        if (!(start < fileFrames)) {
            char length[64];
            std::snprintf(length, sizeof length, "%.0f ms", fileFrames / framesPerMs);
            return refuse("starts past the end of '" + pack_.sound + "' (" + length + ")");
        }
        if (!(end > start)) {
            return refuse("is empty");
        }
        return std::pair{int64_t(start), int64_t(end) - int64_t(start)};
    }

    // Writes a 16-bit WAV file, within what the whole conversion may write.
    void writeSound(const fs::path& file, const float* samples, int64_t frames, int sampleRate) {
        constexpr uint64_t headerAllowance = 4096;  // far more than a WAV header takes
        const uint64_t expected =
            headerAllowance + uint64_t(frames) * uint64_t(kChannels) * sizeof(int16_t);
        // The estimate for 6615 stereo frames is 4096 + 6615 * 2 * 2 = 30556 bytes. Comparing it
        // with what is left, instead of adding it to the total, avoids overflow. The test runs
        // before the write, so a refused sound takes no disk space.
        if (expected > maxBytesWritten_ - bytesWritten_) {
            throw Failure{"the converted pack would be larger than the import allows"};
        }
        if (const std::string failure = writeStereoWav(file, samples, frames, sampleRate);
            !failure.empty()) {
            throw Failure{failure};
        }
        std::error_code error;
        const uint64_t size = fs::file_size(file, error);
        bytesWritten_ += error ? expected : size;
    }

    void convertMulti() {
        std::map<std::string, std::optional<std::string>> written;  // source -> its file
        for (const auto& define : pack_.defines) {
            const auto name = keyName(define.code);
            if (!name) {
                continue;
            }
            // Each source name is located and transcoded once, however many keys use it. A failure
            // is kept as an empty value, so it is neither retried nor noted again, and the byte
            // count in PackFiles does not grow twice.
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
        const DecodeResult decoded = decodePackSound(*file, false);
        // A file that decodes to no frames counts as a failure too, with no reason to add. The
        // output name is taken only after this point, so failed sources do not use up the file
        // count.
        if (!decoded.sound || decoded.sound->frameCount == 0) {
            const std::string why = decoded.sound ? std::string() : decoded.reason;
            conversion_.problems.push_back("cannot decode '" + source + "'" +
                                           (why.empty() ? "" : ": " + why));
            return std::nullopt;
        }
        const std::string name = newFileName(sanitizedStem(source));
        writeSound(output_ / name, decoded.sound->data->data(), decoded.sound->frameCount,
                   wholeRate(decoded));
        return name;
    }

    void writeConfig() {
        nlohmann::json sounds = nlohmann::json::object();
        for (const auto& [name, files] : sounds_) {
            sounds[name] = {{"down", files}, {"up", nlohmann::json::array()}};
        }
        // The first of these keys that has a sound supplies the default. A pack with q, w and
        // space gets the files of space; one with just q and w falls to the first name in sorted
        // order, q. The file lists are copied, not the audio.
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
              {"category", std::string(soundpackRoleName(SoundpackRole::Keyboard))},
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
    // What an import may unpack is what a conversion may write.
    uint64_t maxBytesWritten_;
    uint64_t bytesWritten_ = 0;
    std::set<std::string> usedNames_;
    std::map<std::string, std::vector<std::string>> sounds_;
    MechvibesConversion conversion_;
};

bool hasZipExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    // Pack.ZIP counts as well. The lambda takes an unsigned char because tolower is undefined for
    // negative values other than EOF.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".zip";
}

MechvibesConversion convertFolder(const fs::path& folder, const fs::path& output,
                                  const LinuxKeyCodeTranslator& translate,
                                  const ZipLimits& limits) {
    const auto configFile = findPackConfig(folder);
    if (!configFile) {
        throw Failure{"no config.json found"};
    }
    const auto bytes = readSoundpackConfigBytes(*configFile);
    if (!bytes) {
        throw Failure{bytes.error().message};
    }
    // Tested first so that a pack already in the native format gets a message saying how to open
    // it rather than a decoding error.
    if (decodeSoundpackConfig(*bytes).ok()) {
        throw Failure{
            "this is a Clatterly soundpack, not a Mechvibes one: open it as a "
            ".clatterly archive or folder"};
    }
    auto pack = decodeMechvibesConfig(*bytes);
    if (!pack) {
        throw Failure{pack.error().message};
    }
    // The config may sit one folder down, and the sound names are resolved next to it, so its
    // parent is the pack root, not the folder passed in.
    return Converter(*pack, configFile->parent_path(), output, translate, limits).run();
}

}  // namespace

bool isMechvibesSource(const fs::path& source) {
    std::error_code error;
    const auto status = fs::status(source, error);
    // An archive is accepted on its extension alone, without opening it, so a later conversion can
    // still fail. A folder has its config read and tested.
    if (fs::is_regular_file(status)) {
        return hasZipExtension(source);
    }
    if (!fs::is_directory(status)) {
        return false;
    }
    const auto configFile = findPackConfig(source);
    if (!configFile) {
        return false;
    }
    const auto bytes = readSoundpackConfigBytes(*configFile);
    return bytes && looksLikeMechvibesConfig(*bytes);
}

Result<MechvibesConversion> convertMechvibesPack(const fs::path& source,
                                                 const fs::path& outputFolder,
                                                 const LinuxKeyCodeTranslator& translate,
                                                 const fs::path& temporaryDirectory,
                                                 const ZipLimits& limits) {
    try {
        // symlink_status also catches a dangling link, which fs::exists on the path itself would
        // report as absent.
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
        // Private to this user: the shared temporary folder must not let others read or swap
        // what is being unpacked.
        const ScratchFolder unpacked(temporaryDirectory, "clatterly-", error);
        if (error) {
            throw Failure{"cannot create a folder in '" + temporaryDirectory.string() +
                          "': " + error.message()};
        }
        auto extracted = extractZipArchive(source, unpacked.path(), limits);
        if (!extracted) {
            throw Failure{"cannot unpack: " + extracted.error().message};
        }
        // The scratch folder object must stay in scope here, since the sounds are read from its
        // path until convertFolder() returns.
        return convertFolder(unpacked.path(), outputFolder, translate, limits);
    } catch (const Failure& failure) {
        return mechvibesError(failure.message);
    } catch (const std::exception& error) {
        return mechvibesError(error.what());
    }
}

Result<Soundpack> importMechvibesPack(const fs::path& source, const SoundpackLocations& locations,
                                      const LinuxKeyCodeTranslator& translate,
                                      MechvibesConversion* conversion, const ZipLimits& limits) {
    // Converted straight into the staging folder, so the pack is written once.
    auto staging = beginSoundpackImport(locations);
    if (!staging) {
        return staging.error();
    }
    // The "pack" folder must not exist yet inside the staging folder, because the conversion
    // refuses an existing output.
    auto converted = convertMechvibesPack(source, staging->folder() / "pack", translate,
                                          locations.temporaryDirectory, limits);
    if (!converted) {
        return Error{soundpackErrorDomain, soundpackErrorMechvibes, converted.error().message};
    }
    // Filled in before the install, so the caller gets the skipped codes and problems even when
    // installing fails; it stays untouched when the conversion fails.
    if (conversion != nullptr) {
        *conversion = *converted;
    }
    return installStagedSoundpack(*staging);
}

}  // namespace clatterly
