/*
 * Prints a diagnosis of why keys may be silent, one labelled row at a time, and collects problems
 * and notes on the way to print after the rows. A single status request at the start decides where
 * the facts come from: a running Clatterly's reply, or else this process's own look at the
 * environment, the input back end, the sockets and the settings file. The return value depends
 * only on whether a problem was collected; notes leave it alone.
 */
#include "Doctor.h"

#include "base/AppPaths.h"
#include "base/Uuid.h"
#include "control/InstanceChannel.h"
#include "platform/linux/InputBackendChoice.h"
#include "platform/linux/session/DisplayProbe.h"
#include "platform/linux/session/InputAccessGrant.h"
#include "platform/linux/session/TrayHostPresence.h"
#include "ui/PermissionHelp.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace clatterly {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A cause of silence and the step that ends it, printed as a pair at the end. Adding one also
// turns the return value of runDoctor into 1, so anything merely worth knowing belongs in the
// notes.
struct Problem {
    std::string what;
    std::string fix;
};

// A variable that is unset and one set to nothing both come back as an empty string, so callers
// need only test empty().
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string orUnset(const std::string& value) {
    return value.empty() ? "unset" : value;
}

// A key that is missing, holds something other than a string, or holds an empty string gives the
// fallback. The type is tested first because json's get and value throw on a mismatch.
std::string text(const json& object, const char* key, const std::string& fallback) {
    if (object.contains(key) && object[key].is_string() &&
        !object[key].get<std::string>().empty()) {
        return object[key].get<std::string>();
    }
    return fallback;
}

std::string packText(const json& pack) {
    if (!pack.is_object()) {
        return "none";
    }
    return pack.value("name", "?") + " (" + pack.value("id", "?") + ")";
}

// The stored choice of a pack, read without touching the settings file (a file Clatterly
// cannot read is for Clatterly to set aside, not for the doctor).
std::string storedPack(const json& settings, const char* key) {
    // Settings that did not parse arrive here as a discarded value, which is no object, and so
    // read like a missing choice.
    if (!settings.is_object() || !settings.contains(key) || !settings[key].is_string()) {
        return "the default pack";
    }
    const std::string id = settings[key].get<std::string>();
    return Uuid::parse(id) ? id : "'" + id + "' (not a pack id; Clatterly falls back to a default)";
}

// A missing file gives an empty object. The false argument turns parse exceptions off, so
// malformed text gives a discarded value instead of ending the report.
json readSettings() {
    std::ifstream in(AppPaths::configDirectory() / "settings.json", std::ios::binary);
    if (!in) {
        return json::object();
    }
    return json::parse(in, nullptr, false);
}

// Where libpulse would connect: $PULSE_SERVER, else the runtime folder's socket.
std::string soundServerSockets() {
    std::vector<std::string> found;
    const std::string pulseServer = environmentValue("PULSE_SERVER");
    const std::string runtime = environmentValue("XDG_RUNTIME_DIR");
    // With an error code, exists() returns false for a folder that cannot be examined instead of
    // throwing.
    std::error_code error;
    // A set PULSE_SERVER is reported as it stands and replaces the look at the PulseAudio socket.
    // PipeWire's socket is looked for in either case, so the result can name two places, joined by
    // a comma.
    if (!pulseServer.empty()) {
        found.push_back("PULSE_SERVER=" + pulseServer);
    } else if (!runtime.empty() && fs::exists(fs::path(runtime) / "pulse" / "native", error)) {
        found.push_back("PulseAudio socket " + runtime + "/pulse/native");
    }
    if (!runtime.empty() && fs::exists(fs::path(runtime) / "pipewire-0", error)) {
        found.push_back("PipeWire socket " + runtime + "/pipewire-0");
    }
    std::string joined;
    for (const auto& entry : found) {
        joined += (joined.empty() ? "" : ", ") + entry;
    }
    return joined;
}

// Builds the grant command only to see whether it has a problem. The hint is empty when it has, so
// callers can append it without a test.
std::string oneStepGrantHint() {
    return InputAccessGrant::command(InputAccessGrant::Mode::Grant).problem.empty()
               ? "; or, without logging out: clatterlyctl grant-access"
               : "";
}

void line(std::ostream& out, const char* label, const std::string& value) {
    // Values start in column 16: "Clatterly:" has 10 characters and gets 6 spaces. The cap of 15
    // leaves at least one space after a longer label and keeps the unsigned subtraction from
    // wrapping around.
    out << label << std::string(16 - std::min<size_t>(15, std::string(label).size()), ' ') << value
        << '\n';
}

}  // namespace

int runDoctor(std::ostream& out) {
    // The session bus needs an application object.
    int argc = 1;
    // Qt keeps a reference to argc and uses argv, so these are declared before the application and
    // outlive it. The name is an array because argv needs writable characters.
    char name[] = "clatterlyctl";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    std::vector<Problem> problems;
    std::vector<std::string> notes;

    const auto reply = InstanceChannel::request({{"request", "status"}}, std::chrono::seconds(10),
                                                AppPaths::runtimeDirectory());
    // Later sections branch on this flag, and the status fields are read only when it is true.
    const bool running = reply.status == InstanceChannel::Reply::Status::Answered &&
                         reply.message.value("ok", false);
    const json status = running ? reply.message : json::object();

    out << "Clatterly doctor " << CLATTERLY_VERSION << " (include this in a bug report)\n\n";
    if (running) {
        line(out,
             "Clatterly:", "running (process " + std::to_string(status.value("pid", 0L)) + ")");
    } else if (reply.status == InstanceChannel::Reply::Status::Failed) {
        line(out, "Clatterly:", "cannot be reached: " + reply.problem);
        problems.push_back({"Clatterly runs but does not answer: " + reply.problem,
                            "end it (kill its process) and start clatterly again"});
    } else {
        line(out, "Clatterly:", "not running; what follows is what this session offers it");
        problems.push_back({"Clatterly is not running", "start it: clatterly"});
    }

    // The session and its displays.
    const std::string desktop = environmentValue("XDG_CURRENT_DESKTOP");
    line(out, "Session:",
         "XDG_SESSION_TYPE=" + orUnset(environmentValue("XDG_SESSION_TYPE")) +
             ", XDG_CURRENT_DESKTOP=" + orUnset(desktop));
    // Used twice: as a remark in the Displays row, and below to leave out the tray note, since
    // advice about a tray helps nobody without a display.
    const auto displayTrouble = chooseDisplay().problem;
    line(out, "Displays:",
         "WAYLAND_DISPLAY=" + orUnset(environmentValue("WAYLAND_DISPLAY")) +
             ", DISPLAY=" + orUnset(environmentValue("DISPLAY")) +
             (displayTrouble ? " (" + *displayTrouble + ")" : ""));
    if (running) {
        line(out, "Qt platform:", text(status, "qtPlatform", "none (running without a display)"));
    } else {
        line(out,
             "Qt platform:", "QT_QPA_PLATFORM=" + orUnset(environmentValue("QT_QPA_PLATFORM")));
    }

    // The tray.
    const TrayHostPresence tray = TrayHostPresence::forThisSession();
    line(out, "Tray host:",
         std::string("StatusNotifierItem watcher ") +
             (tray.statusNotifierWatcher ? "present" : "absent") + ", X11 system tray " +
             (tray.x11SystemTray ? "present" : "absent"));
    // A note and not a problem: keys can sound without an icon, so a missing tray must not change
    // the return value.
    if (!tray.any() && !displayTrouble) {
        notes.push_back(
            isGnomeSession()
                ? "No tray shows Clatterly's icon: GNOME needs the extension \"AppIndicator and "
                  "KStatusNotifierItem Support\" (Debian/Ubuntu: sudo apt install "
                  "gnome-shell-extension-appindicator, then enable it). Starting clatterly "
                  "again opens its settings window meanwhile."
                : "No tray shows Clatterly's icon; starting clatterly again opens its settings "
                  "window, and clatterlyctl controls it.");
    }

    // Input: the back end and whether it may read the keys.
    const std::string grantCommand =
        PermissionHelp::grantAccessCommand(PermissionHelp::currentUserName());
    if (running) {
        const std::string capture = text(status, "inputCapture", "unknown");
        line(out, "Input:", text(status, "inputBackend", "unknown") + ", " + capture);
        // Compared word for word with the text in the status reply, so rewording that state on one
        // side alone would make this problem disappear from the report.
        if (capture == "waiting for permission") {
            problems.push_back(
                {text(status, "authorizationHelp", "Clatterly may not read the keyboard"),
                 grantCommand + ", then log out and in" + oneStepGrantHint()});
        }
    } else {
        // Without a running Clatterly the doctor chooses a back end itself, passing no preference,
        // and creates the source just to ask about its permission and help text.
        const InputBackend backend = chooseInputBackend(std::nullopt);
        auto source = makeInputSource(backend);
        const bool trusted = source->isTrusted();
        line(out, "Input:",
             std::string(inputBackendName(backend)) +
                 (trusted ? ", the keyboard can be read" : ", the keyboard cannot be read"));
        // The fix depends on the back end: evdev needs access to the devices, while for another
        // one the advice is to switch to evdev.
        if (!trusted) {
            const std::string help = source->missingPermissionHelp();
            problems.push_back({help.empty() ? "the keyboard cannot be read" : help,
                                backend == InputBackend::Evdev
                                    ? grantCommand + ", then log out and in" + oneStepGrantHint()
                                    : "start clatterly with --input evdev"});
        }
    }

    // Sound.
    if (running) {
        const bool enabled = status.value("enabled", false);
        line(out, "Sounds:", enabled ? "enabled" : "disabled");
        if (!enabled) {
            problems.push_back({"the sounds are switched off", "clatterlyctl set-enabled on"});
        }
        // Whether the key is there matters as much as its value. No soundServer means that audio
        // has not started, which is no problem; an empty one means that it started and reached no
        // server, which is.
        const bool audioStarted = status.contains("soundServer");
        const std::string server = text(status, "soundServer", "");
        line(out, "Sound server:",
             audioStarted ? (server.empty() ? "not reached" : server) : "not started yet");
        line(out, "Audio output:", text(status, "audioOutput", "not started yet"));
        line(out, "Output device:", text(status, "outputDevice", "not started yet"));
        if (audioStarted && server.empty()) {
            problems.push_back({"Clatterly reaches no sound server",
                                "start PulseAudio, or PipeWire with pipewire-pulse (\"pactl "
                                "info\" must answer)"});
        }
        line(out, "Keyboard pack:", packText(status.value("keyboardSoundpack", json())));
        line(out, "Mouse pack:",
             packText(status.value("mouseSoundpack", json())) +
                 (status.value("mouseSoundEnabled", false) ? "" : ", mouse sounds off"));
        // Only the keyboard pack counts here. A missing mouse pack shows as "none" in its row and
        // adds no problem.
        if (!status.value("keyboardSoundpack", json()).is_object()) {
            problems.push_back(
                {"no keyboard soundpack is loaded",
                 "clatterlyctl list-soundpacks, then clatterlyctl set-soundpack ID"});
        }
    } else {
        // This finds sockets that exist and connects to none, so a stale socket file also counts
        // as found.
        const std::string sockets = soundServerSockets();
        line(out,
             "Sound server:", sockets.empty() ? "no PulseAudio or PipeWire socket found" : sockets);
        if (sockets.empty()) {
            problems.push_back({"no sound server socket in this session",
                                "start PulseAudio, or PipeWire with pipewire-pulse (\"pactl "
                                "info\" must answer)"});
        }
        // The stored ids are shown without checking that such packs are installed.
        const json settings = readSettings();
        line(out, "Keyboard pack:", storedPack(settings, "currentKeyboardSoundpack"));
        line(out, "Mouse pack:", storedPack(settings, "currentMouseSoundpack"));
    }

    out << '\n';
    for (const std::string& note : notes) {
        out << "Note: " << note << "\n\n";
    }
    // An empty list implies a running Clatterly, because both other outcomes of the status request
    // add a problem.
    if (problems.empty()) {
        out << "Nothing keeps keys silent.\n";
        return 0;
    }
    out << "Keys stay silent because:\n";
    for (const Problem& problem : problems) {
        out << "  - " << problem.what << "\n    Fix: " << problem.fix << '\n';
    }
    return 1;
}

}  // namespace clatterly
