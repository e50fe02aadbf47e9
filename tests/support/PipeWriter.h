#pragma once

#include <filesystem>
#include <string>

namespace clatterly::test {

// Writes one command into a command pipe as a script would: open (waiting for a reader),
// write, close. Should the pipe have no reader at the moment of the write (the listener is
// stopping), nothing was delivered, so it opens again.
// Returns false when the pipe cannot be opened or written.
bool writeCommand(const std::filesystem::path& pipe, const std::string& bytes);

}  // namespace clatterly::test
