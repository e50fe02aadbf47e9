#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace clatterly {

struct CommandOutcome {
    int exitStatus = -1;  // -1 when it did not end by itself (killed at the time limit)
    std::string output;   // standard output
    std::string errors;   // standard error
    bool timedOut = false;
};

// Runs a program found on PATH with these arguments (no shell), its standard input empty,
// and collects what it prints. A program still running at the time limit is killed.
// Nothing when it cannot be started.
std::optional<CommandOutcome> runCommandWithTimeLimit(const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds timeLimit);

}  // namespace clatterly
