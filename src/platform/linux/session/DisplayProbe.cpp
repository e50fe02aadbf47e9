/*
 * Finds out which display platforms can be opened by connecting to the Wayland socket and the X
 * server that the environment names. chooseDisplay() either checks the user's own QT_QPA_PLATFORM
 * entry by entry or builds a list from what answers. It asks a Displays object, which probes on
 * demand and remembers the results, so that a failure can afterwards be explained from the same
 * results without probing again.
 */
#include "platform/linux/session/DisplayProbe.h"

#include "base/UniqueFd.h"
#include "platform/linux/x11/XcbConnection.h"

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace clatterly {

namespace {

// A variable that is set but empty counts as unset.
std::optional<std::string> fromProcess(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? std::optional<std::string>(value) : std::nullopt;
}

// Connects to the compositor's socket without speaking the protocol. A relative name such as
// "wayland-0" is looked up in XDG_RUNTIME_DIR, giving for example /run/user/1000/wayland-0; an
// absolute path is used as it is.
bool waylandAnswers(const std::string& display, const DisplayEnvironment& environment) {
    std::filesystem::path socketPath = display;
    if (!socketPath.is_absolute()) {
        const auto runtime = environment("XDG_RUNTIME_DIR");
        if (!runtime) {
            return false;
        }
        socketPath = std::filesystem::path(*runtime) / display;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero: with the 108 bytes Linux has here, 107
    // characters are the limit. A longer path would be cut and name another socket.
    if (socketPath.native().size() >= sizeof address.sun_path) {
        return false;
    }
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A socket file left behind with nobody listening refuses the connection, so its mere
    // existence is not enough.
    return fd &&
           ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Keeps empty parts: "a;" gives "a" and "", and an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Each display is probed at most once, and only when asked about.
class Displays {
  public:
    // Only references to the two functions are kept, so both must outlive this object.
    Displays(const DisplayEnvironment& environment, const std::function<bool()>& hasWaylandPlugin)
        : environment_(environment),
          hasWaylandPlugin_(hasWaylandPlugin),
          wayland_(environment("WAYLAND_DISPLAY")),
          x11_(environment("DISPLAY")) {}

    bool any() const { return wayland_ || x11_; }

    bool waylandUsable() {
        if (!waylandAnswers_) {
            waylandAnswers_ = wayland_ && waylandAnswers(*wayland_, environment_);
        }
        // Looked up even when the compositor did not answer.
        if (!pluginInstalled_) {
            pluginInstalled_ = hasWaylandPlugin_();
        }
        return *waylandAnswers_ && *pluginInstalled_;
    }

    bool x11Usable() {
        if (!x11Answers_) {
            // The connection is only a test and closes again at the end of this statement.
            x11Answers_ = x11_ && XcbConnection::open(*x11_) != nullptr;
        }
        return *x11Answers_;
    }

    // Why the platforms asked about cannot be used, after they were probed.
    std::string problem(bool askedWayland, bool askedX11) const {
        std::vector<std::string> reasons;
        if (askedX11) {
            reasons.push_back(x11_ ? "the display '" + *x11_ + "'"
                                   : "an X display (DISPLAY is unset)");
        }
        if (askedWayland) {
            if (!wayland_) {
                // A compositor that answers while the plugin is missing has a cause the user can
                // remedy, so that text replaces the whole list, including a failed X display. The
                // value_or defaults keep an unprobed state out of this case.
                reasons.push_back("a Wayland display (WAYLAND_DISPLAY is unset)");
            } else if (waylandAnswers_.value_or(false) && !pluginInstalled_.value_or(true)) {
                return "the Wayland display '" + *wayland_ +
                       "' needs Qt's Wayland platform plugin, which is not installed (Debian: "
                       "qt6-wayland)";
            } else {
                reasons.push_back("the Wayland display '" + *wayland_ + "'");
            }
        }
        // With DISPLAY ":0" and no WAYLAND_DISPLAY, both asked about, this gives "cannot open the
        // display ':0' nor a Wayland display (WAYLAND_DISPLAY is unset)".
        std::string text = "cannot open ";
        for (size_t i = 0; i < reasons.size(); ++i) {
            text += (i == 0 ? "" : " nor ") + reasons[i];
        }
        return text;
    }

  private:
    const DisplayEnvironment& environment_;
    const std::function<bool()>& hasWaylandPlugin_;
    std::optional<std::string> wayland_;
    std::optional<std::string> x11_;
    // Empty means not probed yet, as opposed to a probe that gave false.
    std::optional<bool> waylandAnswers_;
    std::optional<bool> pluginInstalled_;
    std::optional<bool> x11Answers_;
};

}  // namespace

bool qtWaylandPluginInstalled() {
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
    // Empty entries are skipped, since one would make the search look in "/platforms" at the root.
    for (const QString& folder :
         qEnvironmentVariable("QT_PLUGIN_PATH").split(':', Qt::SkipEmptyParts)) {
        folders << folder;
    }
    for (const QString& folder : folders) {
        if (!QDir(folder + "/platforms")
                 .entryList({QStringLiteral("libqwayland*.so")}, QDir::Files)
                 .isEmpty()) {
            return true;
        }
    }
    return false;
}

DisplayChoice chooseDisplay(const DisplayEnvironment& given,
                            const std::function<bool()>& givenPluginCheck) {
    // Named locals, not temporaries, because Displays refers to them until the function returns.
    const DisplayEnvironment environment = given ? given : DisplayEnvironment(fromProcess);
    const std::function<bool()> pluginCheck =
        givenPluginCheck ? givenPluginCheck : std::function<bool()>(qtWaylandPluginInstalled);
    Displays displays(environment, pluginCheck);
    if (!displays.any()) {
        return {.problem = "no desktop session (DISPLAY and WAYLAND_DISPLAY are unset)"};
    }

    if (const auto own = environment("QT_QPA_PLATFORM")) {
        bool askedWayland = false;
        bool askedX11 = false;
        // Entries may carry options ("xcb:option").
        for (const std::string& entry : split(*own, ';')) {
            // "xcb:option" becomes "xcb"; without a colon, find gives npos and the whole entry is
            // kept.
            const std::string name = entry.substr(0, entry.find(':'));
            // A prefix test, so variants such as "wayland-egl" count too.
            if (name.rfind("wayland", 0) == 0) {
                askedWayland = true;
                if (displays.waylandUsable()) {
                    return {};
                }
            } else if (name == "xcb") {
                askedX11 = true;
                if (displays.x11Usable()) {
                    return {};
                }
            } else if (!name.empty()) {
                // A platform that needs neither display ends the search, because Qt can fall back
                // on it even if the entries before it failed.
                return {};
            }
        }
        return {.problem = displays.problem(askedWayland, askedX11)};
    }

    std::string platforms;
    if (displays.waylandUsable()) {
        platforms = "wayland";
    }
    if (displays.x11Usable()) {
        platforms += platforms.empty() ? "xcb" : ";xcb";
    }
    if (platforms.empty()) {
        // Only the variables that are set are asked about, so the message does not complain about
        // an unset one.
        return {.problem = displays.problem(environment("WAYLAND_DISPLAY").has_value(),
                                            environment("DISPLAY").has_value())};
    }
    return {.platforms = platforms};
}

}  // namespace clatterly
