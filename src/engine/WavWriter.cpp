/*
 * Writes a stereo buffer to disk through libsndfile in one open, write and close pass, and reports
 * failure as text.
 */
#include "engine/WavWriter.h"

#include <sndfile.h>

#include <cmath>

namespace clatterly {

std::string writeStereoWav(const std::filesystem::path& file, const float* samples, int64_t frames,
                           double sampleRate) {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
    if (handle == nullptr) {
        // No handle exists after a failed open, so the null argument fetches libsndfile's error
        // for that open.
        return "cannot write '" + file.string() + "': " + sf_strerror(nullptr);
    }
    sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t written = sf_writef_float(handle, samples, frames);
    sf_close(handle);
    // A short write counts as failure, though the partial file stays on disk.
    if (written != frames) {
        return "cannot write '" + file.string() + "'";
    }
    return {};
}

}  // namespace clatterly
