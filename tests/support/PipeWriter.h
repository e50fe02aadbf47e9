#pragma once

#include <filesystem>
#include <string>

namespace clatterly::test {

// Writes one command into a command pipe as a script would: open (waiting for a reader),
// write, close. A writer that opens in the instant the listener closes its end after the
// previous command finds no reader; nothing was delivered then, so it opens again.
// Returns false when the pipe cannot be opened or written.
bool writeCommand(const std::filesystem::path& pipe, const std::string& bytes);

}  // namespace clatterly::test
