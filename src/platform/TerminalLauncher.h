#pragma once

#include <string>

namespace clatterly {

// Runs a shell command for the user to watch, in a new terminal window of the desktop.
// Main thread; returns at once.
class TerminalLauncher {
  public:
    virtual ~TerminalLauncher() = default;

    // Opens a terminal that runs `command` (one shell command line, handed to the terminal
    // as a single argument, never typed into any window). False when no terminal was found.
    virtual bool runInTerminal(const std::string& command) = 0;
};

}  // namespace clatterly
