#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace clatterly {

// What to do where the file is already there.
enum class ExistingFile {
    Replace,  // the new content takes its place
    Keep,     // the write fails with EEXIST: the first writer wins
};

// Which step of an atomic write failed.
enum class AtomicWriteStep {
    Write,  // making, filling or flushing the temporary file
    Place,  // putting it in the file's place
};

struct AtomicWriteFailure {
    AtomicWriteStep step;
    std::error_code error;
    std::filesystem::path temporary;
};

// Writes `bytes` as `file` whole or not at all, and durably: they go to a temporary file in
// the same folder (created with `mode`), which is flushed to disk and then renamed over the
// file (with ExistingFile::Keep: linked, so an existing file stays); the folder is flushed
// too, so the new name survives a power cut. Readers see the old content or the new, never a
// part; on failure the temporary file is gone. The folder must exist. Replacing, the
// temporary file is `file` + ".tmp", overwritten when a write cut short left it; keeping,
// where other processes may race, it also names this process and is made anew, never
// through a link. Any thread; blocks on the disk.
std::optional<AtomicWriteFailure> writeFileAtomically(
    const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0600,
    ExistingFile existing = ExistingFile::Replace);

}  // namespace clatterly
