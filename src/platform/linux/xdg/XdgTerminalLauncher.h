#pragma once

#include "platform/TerminalLauncher.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace clatterly {

// Opens the desktop's terminal: the one $TERMINAL names, else Debian's x-terminal-emulator
// alternative, else the first well-known terminal on PATH. The command runs in `sh -c`
// handed over as separate arguments, and the window stays open until the user presses Enter.
class XdgTerminalLauncher final : public TerminalLauncher {
  public:
    using Lookup = std::function<const char*(const char*)>;
    using IsOnPath = std::function<bool(const std::string&)>;

    bool runInTerminal(const std::string& command) override;

    // The terminal program to start, or nothing; both lookups are replaceable for tests.
    static std::optional<std::string> findTerminal(const Lookup& getenv, const IsOnPath& isOnPath);
    // The full argument list that makes `terminal` run `command` (program first).
    static std::vector<std::string> terminalArguments(const std::string& terminal,
                                                      const std::string& command);
};

}  // namespace clatterly
