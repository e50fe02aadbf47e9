#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace clatterly {

// Text handling of the command pipe. Commands arrive as raw bytes; these functions work on
// UTF-8 and treat white space and line ends the way the pipe's protocol defines them, for
// every Unicode space, not only the ASCII ones.

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view bytes);

// Removes white space and line ends (Unicode spaces, U+0009-U+000D, U+0085) at both ends.
// Expects valid UTF-8.
std::string trimWhitespaceAndNewlines(std::string_view text);

// Splits a command into tokens: each token is either a double-quoted run that does not cross
// a line end, or a run of non-space characters. A token that begins and ends with a double
// quote loses both, so quoted arguments keep their spaces; a lone double quote becomes an
// empty token. Expects valid UTF-8.
std::vector<std::string> tokenizeCommand(std::string_view text);

// Lower-cases every letter (Unicode simple case mapping). Expects valid UTF-8.
std::string lowercased(std::string_view text);

}  // namespace clatterly
