#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace clatterly {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
// The same for a file's contents, read piece by piece; none when it cannot be read.
std::optional<std::string> sha256HexOfFile(const std::filesystem::path& file);

}  // namespace clatterly
