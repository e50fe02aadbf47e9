#pragma once

namespace clatterly {

// Names the calling thread so it can be told apart in debuggers and `top -H`
// (at most 15 characters are kept).
void setCurrentThreadName(const char* name);

}  // namespace clatterly
