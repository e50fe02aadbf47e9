#pragma once

#include "base/Result.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace clatterly {

struct ZipLimits {
    uint64_t maxTotalBytes = uint64_t{1} << 30;  // 1 GiB unpacked
    uint64_t maxEntries = 65535;                 // a pack of twenty thousand sounds still fits
};

// An archive that could not be unpacked: code 1, with a message saying why. Failures to
// write the files are errno errors.
inline constexpr const char* zipErrorDomain = "Clatterly.Zip";

// Unpacks a ZIP archive into `destination`, which must exist. Like `unzip -q -o`: existing
// files are overwritten without asking and nothing is printed. Every entry stays inside
// `destination`: "\" separates folders as "/" does (archives made on Windows), leading
// separators are stripped and "." and ".." components dropped. Entries
// that are symbolic links are skipped, never created. An archive whose entries would
// unpack to more than the limits is refused before anything is written (and again while
// writing, should its sizes lie). On failure the message says why; what was already
// unpacked stays for the caller to remove.
struct ZipExtracted {};
Result<ZipExtracted> extractZipArchive(const std::filesystem::path& archive,
                                       const std::filesystem::path& destination,
                                       const ZipLimits& limits = {});

}  // namespace clatterly
