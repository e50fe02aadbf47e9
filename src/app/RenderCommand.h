#pragma once

#include <cstddef>
#include <string>

namespace clatterly {

// clatterly --render <pack> "text" out.wav: types the text with the pack (a Clatterly pack
// folder, a .clatterly archive, or a Mechvibes folder or .zip) through the engine offline,
// with the user's pitch variation and cut-previous settings, and writes a WAV file. Needs
// no sound server and no display. Returns the process exit status; errors go to stderr.
// The longest text it types, in characters: about two and a half minutes of typing, whose
// samples stay well under 100 MB.
inline constexpr size_t maximumRenderTextLength = 1000;

int runRenderCommand(const std::string& pack, const std::string& text, const std::string& output);

}  // namespace clatterly
