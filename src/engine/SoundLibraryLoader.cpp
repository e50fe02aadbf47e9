/*
 * Reads audio files, converts them to stereo float at one sample rate and publishes them as a
 * whole library. Both preload methods resolve the pack folder, ask for the rate, fill a private
 * map through decodeSound and swap it in last, so a half-filled library is never visible to
 * playback. Inside decodeSound the samples pass through reading, mixing down, resampling and
 * interleaving, in that order, because the later steps expect one or two channels. A failed read
 * or conversion yields no sound, and the load goes on with the next file.
 */
#include "engine/SoundLibraryLoader.h"

#include "base/Log.h"
#include "soundpacks/SoundpackLibrary.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

// Closes the file on each early return of readWholeFile. unique_ptr skips its deleter for null, so
// a failed open never reaches sf_close.
struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

// The same for the resampler: it is freed on success, on a conversion error and when an allocation
// throws.
struct SoxrDeleter {
    void operator()(soxr* resampler) const { soxr_delete(resampler); }
};
using Resampler = std::unique_ptr<soxr, SoxrDeleter>;

// Samples as the file holds them: interleaved, `channels` per frame, at `sampleRate`.
struct DecodedBuffer {
    std::vector<float> samples;
    int channels = 0;
    double sampleRate = 0;
    // Counts frames, not floats: 2000 samples in two channels are 1000 frames. `channels` must be
    // set above zero first, as its default of 0 would divide by zero.
    int64_t frames() const { return static_cast<int64_t>(samples.size()) / channels; }
};

// Path and reason go in as an argument, not as the format, so a '%' in a file name is printed as
// it stands.
void logDecodeFailure(const fs::path& file, const std::string& reason) {
    audioLog.error("PCM decode failed: %s", (file.string() + ": " + reason).c_str());
}

// Reads in two stages: first the frame count the header announces, into a buffer sized once, then
// whatever the decoder still delivers beyond it. The result keeps the file's own rate and channel
// count; decodeSound converts it afterwards.
std::optional<DecodedBuffer> readWholeFile(const fs::path& file) {
    SF_INFO info{};
    SndFile handle(sf_open(file.c_str(), SFM_READ, &info));
    if (!handle) {
        // With no handle to ask, the null argument fetches the error of the failed open.
        logDecodeFailure(file, sf_strerror(nullptr));
        return std::nullopt;
    }
    // Both values are divisors later: the channel count in frames(), the rate in resample().
    if (info.channels <= 0 || info.samplerate <= 0) {
        logDecodeFailure(file, "no audio channels");
        return std::nullopt;
    }
    // A frame count must fit an unsigned 32-bit number; longer files are skipped.
    if (info.frames > static_cast<sf_count_t>(std::numeric_limits<uint32_t>::max())) {
        logDecodeFailure(file, "too many frames (" + std::to_string(info.frames) + ")");
        return std::nullopt;
    }
    DecodedBuffer buffer;
    buffer.channels = info.channels;
    buffer.sampleRate = info.samplerate;
    try {
        const auto channels = static_cast<size_t>(info.channels);
        // A negative length counts as zero, which leaves all the reading to the chunk loop below.
        const auto announced = static_cast<size_t>(std::max<sf_count_t>(info.frames, 0));
        buffer.samples.resize(announced * channels);
        size_t framesRead = 0;
        while (framesRead < announced) {
            // libsndfile counts in frames here while the vector counts floats, hence the factor:
            // after 1000 stereo frames the next write starts at float 2000.
            const sf_count_t got =
                sf_readf_float(handle.get(), buffer.samples.data() + framesRead * channels,
                               static_cast<sf_count_t>(announced - framesRead));
            // A short file ends here with framesRead below the announced length, which also skips
            // the chunk loop.
            if (got <= 0) {
                break;
            }
            framesRead += static_cast<size_t>(got);
        }
        // Some formats (MP3) only estimate their length: take what the decoder still has.
        if (framesRead == announced) {
            constexpr size_t chunkFrames = 4096;
            std::vector<float> chunk(chunkFrames * channels);
            for (;;) {
                const sf_count_t got = sf_readf_float(handle.get(), chunk.data(), chunkFrames);
                if (got <= 0) {
                    break;
                }
                framesRead += static_cast<size_t>(got);
                // Checked before the chunk is appended, so the buffer never grows past the 32-bit
                // frame limit.
                if (framesRead > std::numeric_limits<uint32_t>::max()) {
                    logDecodeFailure(file, "too many frames");
                    return std::nullopt;
                }
                buffer.samples.insert(buffer.samples.end(), chunk.begin(),
                                      chunk.begin() + got * static_cast<sf_count_t>(channels));
            }
        }
        // The read loops stop alike at the end of the file and on a decoding error; only this
        // query tells them apart. After an error the frames already read are dropped too.
        if (sf_error(handle.get()) != SF_ERR_NO_ERROR) {
            logDecodeFailure(file, sf_strerror(handle.get()));
            return std::nullopt;
        }
        // Cuts the unread tail, which resize() had filled with zeros and which would play as
        // silence: 1000 stereo frames announced and 990 read shrink 2000 floats to 1980. Appending
        // chunks can also leave spare capacity, which would otherwise be held for as long as the
        // sound is loaded.
        if (buffer.samples.size() != framesRead * channels ||
            buffer.samples.capacity() != buffer.samples.size()) {
            buffer.samples.resize(framesRead * channels);
            buffer.samples.shrink_to_fit();
        }
    } catch (const std::bad_alloc&) {
        logDecodeFailure(file, "not enough memory");
        return std::nullopt;
    }
    return buffer;
}

// Mixes three or more channels down to two. The first two channels keep their side; every
// further channel (centre, surround, effects) goes to both sides at -3 dB. The sum is scaled
// so that a full-scale signal on every channel stays at full scale.
void mixDownToStereo(DecodedBuffer& buffer) {
    const int channels = buffer.channels;
    const int64_t frames = buffer.frames();
    const float spread = 1.0f / std::sqrt(2.0f);
    // With six channels, spread is about 0.707 and scale is 1 / (1 + 4 * 0.707), about 0.261. If
    // all six are at 1.0, each side sums to 3.83 and scales back to 1.0.
    const float scale = 1.0f / (1.0f + spread * static_cast<float>(channels - 2));
    std::vector<float> stereo(static_cast<size_t>(frames) * 2);
    for (int64_t frame = 0; frame < frames; ++frame) {
        const float* in = buffer.samples.data() + frame * channels;
        float shared = 0;
        for (int channel = 2; channel < channels; ++channel) {
            shared += in[channel];
        }
        stereo[frame * 2] = (in[0] + spread * shared) * scale;
        stereo[frame * 2 + 1] = (in[1] + spread * shared) * scale;
    }
    // Samples and channel count must change together, since frames() divides one by the other.
    buffer.samples = std::move(stereo);
    buffer.channels = 2;
}

// Resamples one or two interleaved channels to `targetRate` with libsoxr's high quality.
std::optional<DecodedBuffer> resample(const DecodedBuffer& input, double targetRate,
                                      const fs::path& file) {
    const auto channels = static_cast<unsigned>(input.channels);
    const auto inputFrames = static_cast<size_t>(input.frames());
    // Room for the expected length, rounded up, plus 32 spare frames. For 1000 frames from 22050
    // to 44100 Hz that is 2000 + 32 = 2032 frames, or 4064 floats in stereo.
    const size_t capacity = static_cast<size_t>(std::ceil(targetRate / input.sampleRate *
                                                          static_cast<double>(inputFrames))) +
                            32;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread, so the conversion runs without helper threads.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    Resampler resampler(
        soxr_create(input.sampleRate, targetRate, channels, &error, &io, &quality, &runtime));
    if (error != nullptr || !resampler) {
        audioLog.error(
            "Sample-rate conversion failed: %s",
            (file.string() + ": " + (error != nullptr ? error : "unknown error")).c_str());
        return std::nullopt;
    }
    DecodedBuffer output;
    output.channels = input.channels;
    output.sampleRate = targetRate;
    output.samples.resize(capacity * channels);
    size_t inputDone = 0;
    size_t outputDone = 0;
    // The whole input goes in with one call, but the filter holds back the last frames until it is
    // told that no more input follows.
    error = soxr_process(resampler.get(), input.samples.data(), inputFrames, &inputDone,
                         output.samples.data(), capacity, &outputDone);
    // Flush: a null input tells soxr the stream has ended and releases its delayed tail.
    while (error == nullptr && outputDone < capacity) {
        size_t flushed = 0;
        error = soxr_process(resampler.get(), nullptr, 0, nullptr,
                             output.samples.data() + outputDone * channels, capacity - outputDone,
                             &flushed);
        // No output means that the tail is used up or that the call failed; the check after the
        // loop sorts out which.
        if (flushed == 0) {
            break;
        }
        outputDone += flushed;
    }
    if (error != nullptr) {
        audioLog.error("Sample-rate conversion failed: %s", (file.string() + ": " + error).c_str());
        return std::nullopt;
    }
    // The capacity is at most 32 frames above the length: not worth a copy to trim.
    output.samples.resize(outputDone * channels);
    return output;
}

// Turns a buffer of one or two channels into interleaved left/right samples: a single
// channel goes to both sides.
std::vector<float> interleavedSamples(DecodedBuffer&& buffer) {
    // Stereo is handed over without copying the samples. Mono doubles in size: a, b becomes a, a,
    // b, b.
    if (buffer.channels == 2) {
        return std::move(buffer.samples);
    }
    std::vector<float> stereo(buffer.samples.size() * 2);
    for (size_t frame = 0; frame < buffer.samples.size(); ++frame) {
        stereo[frame * 2] = buffer.samples[frame];
        stereo[frame * 2 + 1] = buffer.samples[frame];
    }
    return stereo;
}

// Gives "wav" for "Key.WAV" and an empty string for a name without an extension. A file called
// just ".wav" counts as having none, so preloadSounds passes it over.
std::string lowercaseExtension(const fs::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

struct FoundFile {
    fs::path path;
    std::string relativeName;
};

// A depth-first walk in name order, without following symbolic links, so the same folder
// always loads the same way (the later of two equal file names owns the bare name).
void collectFiles(const fs::path& folder, const std::string& prefix, std::vector<FoundFile>& out) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // A folder that cannot be opened adds nothing; the walk goes on with its siblings.
    if (error) {
        return;
    }
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    // Directory iteration has no defined order, so sorting is what makes the result repeatable.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        // is_directory follows links, so the second test is needed: a link to a parent folder
        // would otherwise recurse without end. A linked folder lands in `out` as a plain entry,
        // and isRegularFile rejects it later.
        if (entry.is_directory(error) && !entry.is_symlink(error)) {
            collectFiles(entry.path(), relative, out);
        } else {
            out.push_back({entry.path(), relative});
        }
    }
}

// symlink_status looks at the link itself, so a link to a sound file is not regular. A file that
// cannot be examined gives false too.
bool isRegularFile(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(file, error));
}

// A listed mouse sound stays inside its pack folder: leading "/" are dropped and a name
// with a ".." component is refused, so a config cannot point the decoder at other files.
std::optional<fs::path> fileInsidePack(const fs::path& folder, const std::string& name) {
    // Rebuilds the path one component at a time, dropping empty and "." parts: "/a//./b.wav"
    // becomes a/b.wav below the folder. The test is on the text alone, so "a/../b.wav" is refused
    // although it would end up inside.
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

}  // namespace

// Converts only what differs from the target format, so a matching stereo file passes from reader
// to PCMSound without a sample being changed or copied.
std::optional<PCMSound> decodeSound(const fs::path& file, double sampleRate) {
    std::optional<DecodedBuffer> buffer = readWholeFile(file);
    if (!buffer) {
        return std::nullopt;
    }
    // The tolerance applies to stereo files only. At a target of 44100.4 Hz a stereo file at 44100
    // Hz stays as it is, while a mono one is resampled, because the test further down compares
    // exactly.
    const bool sameRate = std::fabs(buffer->sampleRate - sampleRate) <= 0.5;
    if (!(sameRate && buffer->channels == 2)) {
        // Mixing down comes before resampling, which leaves two channels to convert instead of all
        // of them.
        if (buffer->channels > 2) {
            mixDownToStereo(*buffer);
        }
        if (buffer->sampleRate != sampleRate) {
            buffer = resample(*buffer, sampleRate, file);
            if (!buffer) {
                return std::nullopt;
            }
        }
    }
    std::vector<float> samples = interleavedSamples(std::move(*buffer));
    PCMSound sound;
    // Must be taken before the next statement moves the samples away.
    sound.frameCount = static_cast<int64_t>(samples.size() / 2);
    // Held by shared pointer, so copying a PCMSound shares the samples instead of duplicating
    // them.
    sound.data = std::make_shared<const std::vector<float>>(std::move(samples));
    return sound;
}

SoundLibraryLoader::SoundLibraryLoader(SoundLibraries& libraries, SampleRate sampleRate,
                                       SoundpackLocations locations)
    : libraries_(libraries), sampleRate_(std::move(sampleRate)), locations_(std::move(locations)) {}

// Walks the folder in sorted order and stores each sound under two keys, later files overwriting
// equal ones. With x/key.wav and y/key.wav, "key.wav" gives the second, while each relative path
// still gives its own file.
void SoundLibraryLoader::preloadSounds(const Soundpack& soundpack) {
    auto library = std::make_shared<SoundLibrary>();
    const std::optional<fs::path> folder = soundpackFolderURL(soundpack.path, locations_);
    if (!folder) {
        audioLog.error("Sound directory not found for soundpack: '%s'", soundpack.name.c_str());
        // An empty library goes in even on failure, so the previous pack's sounds do not stay
        // active.
        libraries_.replaceKeyboard(std::move(library));
        return;
    }
    // Taken once, so all the sounds of this load share one rate even if the engine's rate changes
    // meanwhile.
    const double sampleRate = sampleRate_();
    std::vector<FoundFile> files;
    collectFiles(*folder, "", files);
    for (const FoundFile& file : files) {
        const std::string extension = lowercaseExtension(file.path);
        if (extension != "mp3" && extension != "wav") {
            continue;
        }
        if (!isRegularFile(file.path)) {
            continue;
        }
        std::optional<PCMSound> sound = decodeSound(file.path, sampleRate);
        if (!sound) {
            continue;
        }
        (*library)[file.path.filename().string()] = *sound;
        (*library)[file.relativeName] = std::move(*sound);
    }
    // Counts names, not files: a.wav and sub/b.wav give three entries, since the file in the
    // sub-folder has two different names. It has to run before the swap, which moves `library`
    // away.
    audioLog.info("Preloaded %ld sounds for soundpack: '%s'", static_cast<long>(library->size()),
                  soundpack.name.c_str());
    libraries_.replaceKeyboard(std::move(library));
}

// Driven by the config rather than by the folder: each row pairs a button event with a config key
// and a direction, and only the files listed there are decoded. A file listed twice is decoded
// twice.
void SoundLibraryLoader::preloadMouseSounds(const Soundpack& soundpack,
                                            const SoundpackConfig& config) {
    auto library = std::make_shared<MouseSoundLibrary>();
    const std::optional<fs::path> folder = soundpackFolderURL(soundpack.path, locations_);
    if (!folder) {
        audioLog.error("Mouse sound directory not found for soundpack: '%s'",
                       soundpack.name.c_str());
        libraries_.replaceMouse(std::move(library));
        return;
    }
    const double sampleRate = sampleRate_();
    struct Row {
        MouseButtonEvent event;
        const char* key;
        bool isUp;
    };
    static constexpr Row rows[] = {{MouseButtonEvent::leftDown, "left", false},
                                   {MouseButtonEvent::leftUp, "left", true},
                                   {MouseButtonEvent::rightDown, "right", false},
                                   {MouseButtonEvent::rightUp, "right", true}};
    for (const Row& row : rows) {
        const auto entry = config.sounds.find(row.key);
        // A button missing from the config is no error; its events simply get no entry.
        if (entry == config.sounds.end()) {
            continue;
        }
        std::vector<PCMSound> sounds;
        for (const std::string& name : row.isUp ? entry->second.up : entry->second.down) {
            const std::optional<fs::path> file = fileInsidePack(*folder, name);
            if (!file) {
                audioLog.error("PCM decode failed: %s",
                               ("'" + name + "' lies outside the soundpack folder").c_str());
                continue;
            }
            if (std::optional<PCMSound> sound = decodeSound(*file, sampleRate)) {
                sounds.push_back(std::move(*sound));
            }
        }
        // An event whose files all failed gets no entry, so each list in the library holds at
        // least one sound.
        if (!sounds.empty()) {
            (*library)[row.event] = std::move(sounds);
        }
    }
    audioLog.info("Preloaded mouse sounds: %ld events for '%s'", static_cast<long>(library->size()),
                  soundpack.name.c_str());
    libraries_.replaceMouse(std::move(library));
}

// Swaps in a new empty library instead of emptying the current one, which playback may still be
// reading through its snapshot.
void SoundLibraryLoader::clearSounds() {
    libraries_.replaceKeyboard(std::make_shared<const SoundLibrary>());
}

// Leaves the keyboard library alone; the two roles are cleared independently.
void SoundLibraryLoader::clearMouseSounds() {
    libraries_.replaceMouse(std::make_shared<const MouseSoundLibrary>());
}

}  // namespace clatterly
