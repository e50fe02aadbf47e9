/*
 * Makes the files that soundpack tests read: encoded audio through libsndfile, WAV files with a
 * handwritten header, pack configs as JSON, ZIP archives through libzip, and the folder tree
 * around them. The functions share no state and write straight to the path they are given.
 * formatCode() serves both writeAudio() and canWriteMp3(), so the check asks about the very format
 * that would be written. A file or archive that cannot be opened for writing ends in
 * std::runtime_error.
 */
#include "support/SoundpackFixtures.h"

#include "support/TempHome.h"

#include <sndfile.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace clatterly::test {

namespace fs = std::filesystem;

namespace {

// libsndfile takes the container and the sample encoding as one combined number. The 0 below is
// reached only by a value outside the enumeration.
int formatCode(AudioFormat format) {
    switch (format) {
        case AudioFormat::WavFloat:
            return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        case AudioFormat::Wav16:
            return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case AudioFormat::Mp3:
            return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        case AudioFormat::Aiff:
            return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
        case AudioFormat::Flac:
            return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    }
    return 0;
}

}  // namespace

void writeAudio(const fs::path& file, double sampleRate, int channels, int64_t frames,
                AudioFormat format, const std::function<float(int64_t, int)>& sample) {
    fs::create_directories(file.parent_path());
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = channels;
    info.format = formatCode(format);
    SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
    if (handle == nullptr) {
        // No handle exists after a failed open, so the reason comes from libsndfile's global
        // error, which a null handle selects.
        throw std::runtime_error("cannot write " + file.string() + ": " + sf_strerror(nullptr));
    }
    std::vector<float> samples(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Without a function, the ramp climbs from 0 to 0.2475 over 100 frames and starts
            // again, with odd channels inverted: frame 50 is 0.125 on channel 0 and -0.125 on
            // channel 1.
            samples[static_cast<size_t>(i * channels + c)] =
                sample ? sample(i, c)
                       : 0.25f * static_cast<float>((i % 100)) / 100.0f * (c % 2 == 0 ? 1 : -1);
        }
    }
    // The length counts frames, not single samples; libsndfile converts the floats to the file's
    // encoding.
    sf_writef_float(handle, samples.data(), frames);
    sf_close(handle);
}

void writeRawWav(const fs::path& file, const RawWav& wav) {
    std::string header;
    // WAV numbers are little-endian; shifting gives that order on any host, so 0x12345678 is
    // written as 78 56 34 12.
    const auto put32 = [&header](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            header.push_back(static_cast<char>((value >> shift) & 0xff));
        }
    };
    const auto put16 = [&header](uint16_t value) {
        header.push_back(static_cast<char>(value & 0xff));
        header.push_back(static_cast<char>(value >> 8));
    };
    const uint32_t blockAlign = uint32_t{wav.channels} * wav.bitsPerSample / 8;
    header += "RIFF";
    // The RIFF size covers what follows it: 4 bytes of "WAVE", 24 of format chunk and 8 of data
    // chunk header, 36 in all, plus the data. A sum that would wrap is held at the maximum, so
    // 0xfffffff0 declared bytes give 0xffffffff.
    put32(wav.declaredDataBytes > 0xffffffffu - 36 ? 0xffffffffu : 36 + wav.declaredDataBytes);
    header += "WAVEfmt ";
    put32(16);
    put16(wav.format);
    put16(wav.channels);
    put32(wav.sampleRate);
    put32(wav.sampleRate * blockAlign);
    put16(static_cast<uint16_t>(blockAlign));
    put16(wav.bitsPerSample);
    header += "data";
    put32(wav.declaredDataBytes);
    writeFile(file, header);
    // The header is 44 bytes, so 1000 data bytes make a file of 1044. The growth reads back as
    // zeros.
    fs::resize_file(file, header.size() + wav.dataBytes);
}

bool canWriteMp3() {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = formatCode(AudioFormat::Mp3);
    return sf_format_check(&info) != 0;
}

std::string configJson(const ConfigSpec& spec) {
    // Starting from an object makes a spec without sounds write {} instead of null.
    nlohmann::json sounds = nlohmann::json::object();
    for (const auto& [key, lists] : spec.sounds) {
        sounds[key] = {{"down", lists.first}, {"up", lists.second}};
    }
    nlohmann::json config = {{"id", spec.id},
                             {"metadata",
                              {{"name", spec.name},
                               {"brand", spec.brand},
                               {"author", spec.author},
                               {"category", spec.category}}},
                             {"license", {{"type", "CC0-1.0"}, {"url", "https://example.org/cc0"}}},
                             {"sounds", sounds}};
    return config.dump(2);
}

fs::path writePack(const fs::path& folder, const ConfigSpec& spec) {
    writeFile(folder / "config.json", configJson(spec));
    return folder;
}

void writeZip(const fs::path& file, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("cannot create zip " + file.string());
    }
    for (const ZipEntry& entry : entries) {
        if (entry.kind == ZipEntry::Kind::Folder) {
            zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // libzip reads the data when the archive is closed and frees it then.
        void* copy = nullptr;
        // An empty entry passes a null buffer of length 0, which libzip accepts.
        if (!entry.contents.empty()) {
            copy = std::malloc(entry.contents.size());
            std::memcpy(copy, entry.contents.data(), entry.contents.size());
        }
        zip_source_t* source = zip_source_buffer(archive, copy, entry.contents.size(), 1);
        // With the overwrite flag, a repeated name replaces the earlier entry instead of failing.
        const zip_int64_t index =
            zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        // The archive owns the source only after a successful add, so here it is freed separately.
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + entry.name + " to zip");
        }
        if (entry.kind == ZipEntry::Kind::SymbolicLink) {
            // The Unix file mode sits in the upper 16 bits of the attributes: 0xA1FF becomes
            // 0xA1FF0000. The entry's contents are the link's target.
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
        }
    }
    // The archive is written here; when that fails it stays open and has to be discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write zip " + file.string());
    }
}

SoundpackLocations locationsBelow(const fs::path& root) {
    SoundpackLocations locations{root / "support", root / "resources", root / "tmp"};
    fs::create_directories(locations.supportDirectory);
    fs::create_directories(*locations.resourceDirectory);
    fs::create_directories(locations.temporaryDirectory);
    return locations;
}

}  // namespace clatterly::test
