#include "platform/linux/session/DisplayProbe.h"

#include "base/UniqueFd.h"
#include "platform/linux/x11/XcbConnection.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace clatterly {

namespace {

std::optional<std::string> fromProcess(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? std::optional<std::string>(value) : std::nullopt;
}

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
    if (socketPath.native().size() >= sizeof address.sun_path) {
        return false;
    }
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd &&
           ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::optional<std::string> displayProblem(const DisplayEnvironment& given) {
    const DisplayEnvironment environment = given ? given : DisplayEnvironment(fromProcess);
    const auto wayland = environment("WAYLAND_DISPLAY");
    const auto x11 = environment("DISPLAY");
    if (!wayland && !x11) {
        return "no desktop session (DISPLAY and WAYLAND_DISPLAY are unset)";
    }
    if (const auto platform = environment("QT_QPA_PLATFORM")) {
        if (platform->rfind("xcb", 0) != 0 && platform->rfind("wayland", 0) != 0) {
            return std::nullopt;
        }
    }
    if (wayland && waylandAnswers(*wayland, environment)) {
        return std::nullopt;
    }
    if (x11 && XcbConnection::open(*x11)) {
        return std::nullopt;
    }
    std::string problem = "cannot open the ";
    if (x11) {
        problem += "display '" + *x11 + "'";
    }
    if (wayland) {
        problem += std::string(x11 ? " nor the " : "") + "Wayland display '" + *wayland + "'";
    }
    return problem;
}

}  // namespace clatterly
