#pragma once

#include <iosfwd>

namespace clatterly {

// clatterlyctl doctor: what this session gives Clatterly, in the words a bug report needs:
// the display server and the Qt platform, the tray host, the input back end with its
// permission and the exact fix, the sound server and output, the current packs. Asks the
// running Clatterly for what only it knows and looks for itself without one. Returns 1 when
// something keeps keys silent (Clatterly not running among them), else 0.
int runDoctor(std::ostream& out);

}  // namespace clatterly
