#pragma once

#include <string>
#include <vector>

namespace clatterly::test {

// The window ids in what `xdotool search` printed. Its output comes with standard error
// mixed in, and a window that vanishes during the search makes it print an X error, whose
// words are not ids.
std::vector<std::string> windowIdsIn(const std::string& xdotoolOutput);

}  // namespace clatterly::test
