#pragma once

#include <string>
#include <string_view>

namespace clatterly {

// Text that reaches a line-based sink (standard output, the log) comes partly from outside:
// pack and catalogue names, pipe commands, file names. A line feed in it would forge a line
// of its own, and a terminal control sequence would act on the reader's terminal. This
// writes every control character (C0, DEL and the C1 range) as a visible escape: "\n",
// "\r", "\t" or "\xHH" ("\u0085" style for C1 code points); everything else stays as it is.
// With `keepLineFeeds` a line feed stays as it is: for text this program composed as
// several lines itself.
std::string escapeControlCharacters(std::string_view text, bool keepLineFeeds = false);

}  // namespace clatterly
