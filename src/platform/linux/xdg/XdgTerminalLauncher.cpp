/*
 * Finds a terminal program and starts it detached with a shell command inside. The choice of
 * terminal and the building of its argument list are static functions without side effects of
 * their own; runInTerminal feeds them the real environment and PATH, then launches the result. One
 * table serves both: its order ranks the candidates, and its options tell how each takes a
 * command.
 */
#include "platform/linux/xdg/XdgTerminalLauncher.h"

#include "base/Log.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <array>
#include <cstdlib>
#include <filesystem>

namespace clatterly {

namespace {

// Terminals and the option after which each takes the command to run; an empty option
// means the command follows the terminal's own options directly.
struct KnownTerminal {
    const char* program;
    const char* runOption;
};
constexpr std::array<KnownTerminal, 11> kKnownTerminals{{
    {"x-terminal-emulator", "-e"},
    {"gnome-terminal", "--"},
    {"kgx", "--"},
    {"konsole", "-e"},
    {"xfce4-terminal", "-x"},
    {"mate-terminal", "-x"},
    {"lxterminal", "-e"},
    {"alacritty", "-e"},
    {"kitty", ""},
    {"foot", ""},
    {"xterm", "-e"},
}};

// Compares only the file name, so /usr/bin/kitty finds the kitty entry. The pointer leads into the
// static table and stays valid; null means the terminal is not listed.
const KnownTerminal* knownTerminal(const std::string& program) {
    const std::string name = std::filesystem::path(program).filename().string();
    for (const auto& terminal : kKnownTerminals) {
        if (name == terminal.program) {
            return &terminal;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> XdgTerminalLauncher::findTerminal(const Lookup& getenv,
                                                             const IsOnPath& isOnPath) {
    const char* chosen = getenv("TERMINAL");
    // The whole value is looked up as one program name. If it is unset, empty or not found, the
    // search falls through to the table.
    if (chosen != nullptr && chosen[0] != '\0' && isOnPath(chosen)) {
        return std::string(chosen);
    }
    for (const auto& terminal : kKnownTerminals) {
        if (isOnPath(terminal.program)) {
            return std::string(terminal.program);
        }
    }
    return std::nullopt;
}

// For xterm and the command ls the list is xterm, -e, sh, -c, script; for kitty, whose option is
// empty, it is kitty, sh, -c, script. The script joins its parts with semicolons, so the prompt
// appears even when the command fails.
std::vector<std::string> XdgTerminalLauncher::terminalArguments(const std::string& terminal,
                                                                const std::string& command) {
    // Keep the window open afterwards, so the user can read how the upgrade went.
    const std::string script =
        command + "; echo; printf 'Press Enter to close this window. '; read -r _";
    std::vector<std::string> arguments{terminal};
    const KnownTerminal* known = knownTerminal(terminal);
    // A terminal outside the table, which $TERMINAL can name, is assumed to take -e.
    const std::string runOption = known != nullptr ? known->runOption : "-e";
    if (!runOption.empty()) {
        arguments.push_back(runOption);
    }
    arguments.insert(arguments.end(), {"sh", "-c", script});
    return arguments;
}

bool XdgTerminalLauncher::runInTerminal(const std::string& command) {
    const auto terminal = findTerminal(
        [](const char* name) { return std::getenv(name); },
        [](const std::string& program) {
            return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
        });
    if (!terminal) {
        audioLog.error("No terminal found to run: %s", command.c_str());
        return false;
    }
    const auto arguments = terminalArguments(*terminal, command);
    QStringList rest;
    // Starts at 1 because the program itself is passed to startDetached separately.
    for (size_t i = 1; i < arguments.size(); ++i) {
        rest << QString::fromStdString(arguments[i]);
    }
    if (!QProcess::startDetached(QString::fromStdString(arguments[0]), rest)) {
        audioLog.error("Cannot start the terminal %s", terminal->c_str());
        return false;
    }
    // True means only that the terminal was started; the command's own outcome is not known here.
    return true;
}

}  // namespace clatterly
