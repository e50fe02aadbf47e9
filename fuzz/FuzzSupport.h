// What the file-based fuzzers share: a private scratch folder for the whole run, the input
// written to a file, and the check that stops the run where a promise is broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace clatterly::fuzz {

// A fresh private folder under the temporary folder, made once per call.
inline std::filesystem::path makeScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "clatterly-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

// The fuzzer's input as the whole content of `file`.
inline void writeInput(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace clatterly::fuzz
