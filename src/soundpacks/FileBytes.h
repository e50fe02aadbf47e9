#pragma once

#include "soundpacks/Result.h"

#include <filesystem>
#include <string>

namespace clatterly {

struct FileReadError {
    std::string description;
};

// The whole content of a file, or why it could not be read.
Result<std::string, FileReadError> readFileBytes(const std::filesystem::path& file);

}  // namespace clatterly
