#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace clatterly {

// Access to the input devices in one step, without the "input" group and without logging
// out: pkexec runs the helper the package installs beside the program
// (libexec/clatterly/clatterly-grant-input-access), behind the polkit action
// "app.clatterly.grant-input-access". The helper installs a udev rule that lets the user of
// the active local session read keyboards and mice, and re-triggers udev, so the running
// Clatterly's permission watch finds the keyboard readable within a second.
namespace InputAccessGrant {

inline constexpr const char* helperName = "clatterly-grant-input-access";

enum class Mode { Grant, Revoke };

// The helper beside the installed program, else the source tree's when running from the
// build tree; nothing when neither exists.
std::optional<std::filesystem::path> helperPath();

// The first executable `program` on $PATH.
std::optional<std::filesystem::path> findOnPath(const std::string& program);

struct Command {
    std::vector<std::string> argv;  // pkexec, the helper, and "--revoke" to undo
    std::string problem;            // set instead when the grant cannot be offered here
};
Command command(Mode mode);

enum class Outcome {
    Done,           // the rule is in place (or gone, for a revoke)
    NotAuthorized,  // the authorization was dismissed or refused
    Failed,         // the helper ran and failed
};
// What an exit status of `pkexec helper` means: pkexec itself exits 126 when the user
// dismissed the authorization and 127 when it was refused.
Outcome outcomeOfExitStatus(int status);

}  // namespace InputAccessGrant

}  // namespace clatterly
