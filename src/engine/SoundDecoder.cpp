#include "engine/SoundDecoder.h"

#include "base/Log.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

struct SoxrDeleter {
    void operator()(soxr* resampler) const { soxr_delete(resampler); }
};
using Resampler = std::unique_ptr<soxr, SoxrDeleter>;

// A frame count is an unsigned 32-bit number.
constexpr uint64_t maxFrames = std::numeric_limits<uint32_t>::max();
// How much is read, mixed or resampled between two looks at StopRequested.
constexpr size_t chunkFrames = 65536;

// Samples as the file holds them: interleaved, `channels` per frame, at `sampleRate`.
struct DecodedBuffer {
    std::vector<float> samples;
    int channels = 0;
    double sampleRate = 0;
    size_t frames() const { return samples.size() / static_cast<size_t>(channels); }
};

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
        return std::numeric_limits<uint64_t>::max();
    }
    return a * b;
}

std::string mebibytes(uint64_t bytes) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// One decode: the file, where it goes, and what it may take.
class Decoding {
  public:
    Decoding(const fs::path& file, double targetRate, const SoundLoadLimits& limits,
             uint64_t budgetBytes, const StopRequested& stop, bool logFailures)
        : file_(file),
          targetRate_(targetRate),
          limits_(limits),
          budgetBytes_(budgetBytes),
          stop_(stop),
          logFailures_(logFailures) {}

    DecodeResult run();
    // Why the decode failed, as logged.
    const std::string& reason() const { return reason_; }

  private:
    DecodeStatus fail(const std::string& reason) const {
        if (logFailures_) {
            audioLog.error("PCM decode failed: %s", (file_.string() + ": " + reason).c_str());
        }
        reason_ = reason;
        return DecodeStatus::failed;
    }
    bool stopRequested() const { return stop_ && stop_(); }
    // A stereo file within 0.5 Hz of the engine rate is taken as it is.
    bool takenAsIs(int channels, double fileRate) const {
        return channels == 2 && std::fabs(fileRate - targetRate_) <= 0.5;
    }
    bool needsResampling(int channels, double fileRate) const {
        return !takenAsIs(channels, fileRate) && fileRate != targetRate_;
    }
    std::optional<DecodeStatus> checkSizes(uint64_t frames, int channels, double fileRate) const;
    std::optional<DecodeStatus> read(SNDFILE* handle, const SF_INFO& info, DecodedBuffer& out);
    std::optional<DecodeStatus> mixDownToStereo(DecodedBuffer& buffer) const;
    std::optional<DecodeStatus> resample(DecodedBuffer& buffer) const;

    const fs::path& file_;
    double targetRate_;
    const SoundLoadLimits& limits_;
    uint64_t budgetBytes_;
    const StopRequested& stop_;
    bool logFailures_;
    mutable std::string reason_;  // of the last failure
};

// Whether a sound of `frames` frames of the file can be decoded and converted within the
// limits; nothing when it can.
std::optional<DecodeStatus> Decoding::checkSizes(uint64_t frames, int channels,
                                                 double fileRate) const {
    if (frames > maxFrames) {
        return fail("too many frames (" + std::to_string(frames) + ")");
    }
    const uint64_t fileBytes =
        saturatingProduct(frames, static_cast<uint64_t>(channels) * sizeof(float));
    uint64_t converted = frames;
    if (needsResampling(channels, fileRate)) {
        const double exact = std::ceil(targetRate_ / fileRate * static_cast<double>(frames)) + 32;
        converted =
            exact >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(exact);
        if (converted > maxFrames) {
            return fail("the converted sound would have " + std::to_string(converted) +
                        " frames, more than " + std::to_string(maxFrames));
        }
    }
    const uint64_t soundBytes = saturatingProduct(converted, 2 * sizeof(float));
    const uint64_t largest = std::max(fileBytes, soundBytes);
    if (largest > limits_.maxSoundBytes) {
        return fail("decoding would take " + mebibytes(largest) + ", more than the " +
                    mebibytes(limits_.maxSoundBytes) + " one sound may take");
    }
    if (soundBytes > budgetBytes_) {
        return DecodeStatus::overBudget;
    }
    return std::nullopt;
}

std::optional<DecodeStatus> Decoding::read(SNDFILE* handle, const SF_INFO& info,
                                           DecodedBuffer& out) {
    const auto channels = static_cast<size_t>(info.channels);
    // Never hold more than one sound may take, whatever the header said: one frame past it
    // is enough to know the file is too long.
    const size_t capFrames = static_cast<size_t>(
        std::min<uint64_t>(limits_.maxSoundBytes / (channels * sizeof(float)), maxFrames));
    // Some formats (MP3) only estimate their length; the estimate sizes the first buffer.
    const bool lengthKnown = info.frames >= 0 && info.frames != SF_COUNT_MAX;
    const size_t expected =
        std::min(lengthKnown ? static_cast<size_t>(info.frames) : chunkFrames, capFrames);
    out.samples.reserve(expected * channels);

    const auto tooLong = [&](size_t frames) -> std::optional<DecodeStatus> {
        if (frames <= capFrames) {
            return std::nullopt;
        }
        if (frames > maxFrames) {
            return fail("too many frames (more than " + std::to_string(maxFrames) + ")");
        }
        return fail("decoding would take more than the " + mebibytes(limits_.maxSoundBytes) +
                    " one sound may take");
    };

    // The expected length goes straight into place...
    size_t framesRead = 0;
    while (framesRead < expected) {
        if (stopRequested()) {
            return DecodeStatus::stopped;
        }
        const size_t wanted = std::min(chunkFrames, expected - framesRead);
        out.samples.resize((framesRead + wanted) * channels);
        const sf_count_t got = sf_readf_float(handle, out.samples.data() + framesRead * channels,
                                              static_cast<sf_count_t>(wanted));
        framesRead += static_cast<size_t>(std::max<sf_count_t>(got, 0));
        out.samples.resize(framesRead * channels);
        if (got <= 0) {
            break;
        }
    }
    // ...and whatever the decoder still has beyond it is appended, up to the limit.
    if (framesRead == expected) {
        constexpr size_t probeFrames = 4096;
        std::vector<float> probe(probeFrames * channels);
        for (;;) {
            if (stopRequested()) {
                return DecodeStatus::stopped;
            }
            const sf_count_t got =
                sf_readf_float(handle, probe.data(), static_cast<sf_count_t>(probeFrames));
            if (got <= 0) {
                break;
            }
            framesRead += static_cast<size_t>(got);
            if (auto status = tooLong(framesRead)) {
                return status;
            }
            out.samples.insert(out.samples.end(), probe.begin(),
                               probe.begin() + static_cast<std::ptrdiff_t>(got) *
                                                   static_cast<std::ptrdiff_t>(channels));
        }
    }
    if (sf_error(handle) != SF_ERR_NO_ERROR) {
        return fail(sf_strerror(handle));
    }
    if (out.samples.capacity() != out.samples.size()) {
        out.samples.shrink_to_fit();
    }
    return std::nullopt;
}

// Mixes three or more channels down to two. The first two channels keep their side; every
// further channel (centre, surround, effects) goes to both sides at -3 dB. The sum is scaled
// so that a full-scale signal on every channel stays at full scale.
std::optional<DecodeStatus> Decoding::mixDownToStereo(DecodedBuffer& buffer) const {
    const int channels = buffer.channels;
    const size_t frames = buffer.frames();
    const float spread = 1.0f / std::sqrt(2.0f);
    const float scale = 1.0f / (1.0f + spread * static_cast<float>(channels - 2));
    std::vector<float> stereo(frames * 2);
    for (size_t frame = 0; frame < frames; ++frame) {
        if (frame % chunkFrames == 0 && stopRequested()) {
            return DecodeStatus::stopped;
        }
        const float* in = buffer.samples.data() + frame * static_cast<size_t>(channels);
        float shared = 0;
        for (int channel = 2; channel < channels; ++channel) {
            shared += in[channel];
        }
        stereo[frame * 2] = (in[0] + spread * shared) * scale;
        stereo[frame * 2 + 1] = (in[1] + spread * shared) * scale;
    }
    buffer.samples = std::move(stereo);
    buffer.channels = 2;
    return std::nullopt;
}

// Resamples one or two interleaved channels to the target rate with libsoxr's high
// quality, a chunk at a time.
std::optional<DecodeStatus> Decoding::resample(DecodedBuffer& buffer) const {
    const auto channels = static_cast<unsigned>(buffer.channels);
    const size_t inputFrames = buffer.frames();
    // checkSizes has made sure this fits 32 bits and the limits.
    const auto capacity = static_cast<size_t>(
        std::ceil(targetRate_ / buffer.sampleRate * static_cast<double>(inputFrames)) + 32);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    Resampler resampler(
        soxr_create(buffer.sampleRate, targetRate_, channels, &error, &io, &quality, &runtime));
    if (error != nullptr || !resampler) {
        audioLog.error(
            "Sample-rate conversion failed: %s",
            (file_.string() + ": " + (error != nullptr ? error : "unknown error")).c_str());
        return DecodeStatus::failed;
    }
    std::vector<float> output(capacity * channels);
    size_t inputDone = 0;
    size_t outputDone = 0;
    while (error == nullptr && inputDone < inputFrames && outputDone < capacity) {
        if (stopRequested()) {
            return DecodeStatus::stopped;
        }
        size_t consumed = 0;
        size_t produced = 0;
        error =
            soxr_process(resampler.get(), buffer.samples.data() + inputDone * channels,
                         std::min(chunkFrames, inputFrames - inputDone), &consumed,
                         output.data() + outputDone * channels, capacity - outputDone, &produced);
        inputDone += consumed;
        outputDone += produced;
        if (consumed == 0 && produced == 0) {
            break;
        }
    }
    // Flush: a null input tells soxr the stream has ended and releases its delayed tail.
    while (error == nullptr && outputDone < capacity) {
        if (stopRequested()) {
            return DecodeStatus::stopped;
        }
        size_t flushed = 0;
        error =
            soxr_process(resampler.get(), nullptr, 0, nullptr,
                         output.data() + outputDone * channels, capacity - outputDone, &flushed);
        if (flushed == 0) {
            break;
        }
        outputDone += flushed;
    }
    if (error != nullptr) {
        audioLog.error("Sample-rate conversion failed: %s",
                       (file_.string() + ": " + error).c_str());
        return DecodeStatus::failed;
    }
    // The capacity is at most 32 frames above the length: not worth a copy to trim.
    output.resize(outputDone * channels);
    buffer.samples = std::move(output);
    buffer.sampleRate = targetRate_;
    return std::nullopt;
}

// Turns a buffer of one or two channels into interleaved left/right samples: a single
// channel goes to both sides.
std::vector<float> interleavedSamples(DecodedBuffer&& buffer) {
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

DecodeResult Decoding::run() {
    // Only regular files: opening a FIFO or a device would block the load for good.
    if (std::error_code error; !fs::is_regular_file(file_, error)) {
        return {fail(error ? error.message() : "not a regular file")};
    }
    SF_INFO info{};
    SndFile handle(sf_open(file_.c_str(), SFM_READ, &info));
    if (!handle) {
        return {fail(sf_strerror(nullptr))};
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        return {fail("no audio channels")};
    }
    if (targetRate_ == fileSampleRate) {
        targetRate_ = info.samplerate;
    }
    const bool lengthKnown = info.frames >= 0 && info.frames != SF_COUNT_MAX;
    if (lengthKnown) {
        if (auto status =
                checkSizes(static_cast<uint64_t>(info.frames), info.channels, info.samplerate)) {
            return {*status};
        }
    }

    DecodedBuffer buffer;
    buffer.channels = info.channels;
    buffer.sampleRate = info.samplerate;
    if (auto status = read(handle.get(), info, buffer)) {
        return {*status};
    }
    handle.reset();
    // The length actually read decides, whatever the header estimated.
    if (auto status = checkSizes(buffer.frames(), buffer.channels, buffer.sampleRate)) {
        return {*status};
    }
    if (!takenAsIs(buffer.channels, buffer.sampleRate)) {
        if (buffer.channels > 2) {
            if (auto status = mixDownToStereo(buffer)) {
                return {*status};
            }
        }
        if (buffer.sampleRate != targetRate_) {
            if (auto status = resample(buffer)) {
                return {*status};
            }
        }
    }
    std::vector<float> samples = interleavedSamples(std::move(buffer));
    PCMSound sound;
    sound.frameCount = static_cast<int64_t>(samples.size() / 2);
    sound.data = std::make_shared<const std::vector<float>>(std::move(samples));
    return {DecodeStatus::decoded, std::move(sound), targetRate_};
}

}  // namespace

DecodeResult decodeSoundWithin(const fs::path& file, double sampleRate,
                               const SoundLoadLimits& limits, uint64_t budgetBytes,
                               const StopRequested& stop, bool logFailures) {
    Decoding decoding(file, sampleRate, limits, budgetBytes, stop, logFailures);
    try {
        DecodeResult result = decoding.run();
        result.reason = decoding.reason();
        return result;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (logFailures) {
        audioLog.error("PCM decode failed: %s", (file.string() + ": not enough memory").c_str());
    }
    return {DecodeStatus::failed, std::nullopt, 0, "not enough memory"};
}

std::optional<PCMSound> decodeSound(const fs::path& file, double sampleRate,
                                    const SoundLoadLimits& limits) {
    return decodeSoundWithin(file, sampleRate, limits, std::numeric_limits<uint64_t>::max()).sound;
}

}  // namespace clatterly
