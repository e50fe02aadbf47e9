/*
 * Runs a headless sway and its helper programs as child processes of a user session. The
 * constructor writes a config, starts sway and polls until its Wayland socket, its IPC socket and
 * an answer over IPC are there; a failed start is reported in error_. The two socket names found
 * then feed environment(), which waybar, grim and the pointer program are started with, while
 * swaymsg uses the IPC socket directly. Pointer commands take another road: they go through a fifo
 * to a helper that stays alive between calls and confirms them on its standard output.
 */
#include "support/SwayDesktop.h"

#include "support/DbusSession.h"
#include "support/QtApplication.h"
#include "support/TempHome.h"
#include "support/WaitUntil.h"

#include <QDBusConnectionInterface>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace clatterly::test {

namespace fs = std::filesystem;

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(60);

// Walks the tree depth first, a parent before its children and tiled children before floating
// ones. A node whose app_id is absent or null adds nothing, but its children are still visited: a
// workspace with "a" in nodes and "b" in floating_nodes gives a, b. Two windows of one program
// give its id twice.
void collectAppIds(const nlohmann::json& node, std::vector<std::string>& into) {
    if (node.contains("app_id") && node["app_id"].is_string()) {
        into.push_back(node["app_id"].get<std::string>());
    }
    for (const char* list : {"nodes", "floating_nodes"}) {
        if (node.contains(list) && node[list].is_array()) {
            for (const auto& child : node[list]) {
                collectAppIds(child, into);
            }
        }
    }
}

}  // namespace

SwayDesktop::SwayDesktop(UserSession& session) : session_(session) {
    if (!session.error().empty()) {
        error_ = session.error();
        return;
    }
    const fs::path config = session.scratchDir() / "sway.conf";
    writeFile(config,
              "output HEADLESS-1 resolution 1280x800\n"
              "xwayland disable\n"
              "default_border normal\n");
    // The test may run as root while sway runs as the session's user, so the file changes owner
    // before sway has to read it.
    session.handOver(config);
    sway_ = session.start({"sway", "--config", config.string()}, {{"WLR_BACKENDS", "headless"},
                                                                  {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                                                  {"WLR_RENDERER", "pixman"},
                                                                  {"XDG_CURRENT_DESKTOP", "sway"}});
    // The error code overload turns a folder that cannot be listed into an empty round, and the
    // next poll tries again.
    const bool up = waitUntil(
        [&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(session.runtimeDir(), error)) {
                const std::string name = entry.path().filename().string();
                // The lock file beside the socket has a dot in its name, so "wayland-1" is taken
                // and "wayland-1.lock" is not.
                if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) {
                    waylandDisplay_ = name;
                } else if (name.rfind("sway-ipc.", 0) == 0) {
                    ipcSocket_ = entry.path();
                }
            }
            // A zero timeout only asks whether sway has already exited. Any status, even 0, is a
            // value and ends the polling early, so a true result does not prove success and the
            // names are checked again below.
            return (!waylandDisplay_.empty() && !ipcSocket_.empty()) ||
                   sway_->wait(std::chrono::milliseconds(0));
        },
        kStartTimeout);
    if (!up || waylandDisplay_.empty() || ipcSocket_.empty()) {
        error_ = "sway did not start: " + sway_->errors();
        return;
    }
    // The IPC socket exists a moment before sway answers on it.
    if (!waitUntil(
            [&] {
                return swaymsg({"-t", "get_version"}).find("\"major\"") != std::string::npos;
            },
            kStartTimeout)) {
        error_ = "sway does not answer: " + sway_->errors();
    }
}

// The clients end before the compositor they are connected to.
SwayDesktop::~SwayDesktop() {
    if (pointer_) {
        endProcess(*pointer_);
    }
    stopWaybar();
    if (sway_) {
        endProcess(*sway_);
    }
}

std::map<std::string, std::string> SwayDesktop::environment() const {
    return {{"WAYLAND_DISPLAY", waylandDisplay_},
            {"SWAYSOCK", ipcSocket_.string()},
            {"XDG_SESSION_TYPE", "wayland"},
            {"XDG_CURRENT_DESKTOP", "sway"}};
}

bool SwayDesktop::startWaybar() {
    const fs::path config = session_.scratchDir() / "waybar.json";
    writeFile(config, R"({
  "layer": "top", "position": "top", "height": 30,
  "modules-left": [], "modules-center": [], "modules-right": ["tray"],
  "tray": {"icon-size": 20, "spacing": 8}
})");
    session_.handOver(config);
    waybar_ = session_.start({"waybar", "--config", config.string()}, environment());
    ensureQtApplication();
    // A connection to the session's own bus address, which need not be the bus of the test
    // process.
    BusConnection bus(session_.busAddress());
    return waitUntil(
        [&] {
            // Both roles must be present: the watcher has a fixed name, while the host is matched
            // by substring because its name carries a suffix.
            const QStringList names = bus.get().interface()->registeredServiceNames().value();
            return names.contains(QStringLiteral("org.kde.StatusNotifierWatcher")) &&
                   !names.filter(QStringLiteral("org.kde.StatusNotifierHost")).isEmpty();
        },
        kStartTimeout);
}

void SwayDesktop::stopWaybar() {
    if (waybar_) {
        endProcess(*waybar_);
        waybar_.reset();
    }
}

// Runs through runCommand rather than the session, so the socket is named outright instead of
// coming from SWAYSOCK. The exit status is dropped; callers judge by the text.
std::string SwayDesktop::swaymsg(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"swaymsg", "--socket", ipcSocket_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv).output;
}

std::vector<std::string> SwayDesktop::appIds() {
    std::vector<std::string> ids;
    // Parsing without exceptions gives a discarded value for text that is not JSON, so an empty
    // result can mean no windows or no usable answer.
    const auto tree = nlohmann::json::parse(swaymsg({"-t", "get_tree"}), nullptr, false);
    if (!tree.is_discarded()) {
        collectAppIds(tree, ids);
    }
    return ids;
}

bool SwayDesktop::movePointer(int x, int y) {
    return point("move " + std::to_string(x) + " " + std::to_string(y));
}

bool SwayDesktop::click(int button) {
    return point("click " + std::to_string(button));
}

bool SwayDesktop::point(const std::string& command) {
    if (!pointer_) {
        // The pointer is added once and kept: a menu opened by a click stays open only while
        // the seat has a pointer.
        pointerCommands_ = session_.scratchDir() / "pointer-commands";
        ::mkfifo(pointerCommands_.c_str(), 0600);
        // The fifo has mode 0600, so the helper can open it only if the session's user owns it.
        session_.handOver(pointerCommands_);
        pointer_ =
            session_.start({CLATTERLY_WAYLAND_POINTER, pointerCommands_.string()}, environment());
        if (!pointer_->waitForOutput("ready\n", kStartTimeout)) {
            return false;
        }
    }
    const std::string done = "done " + command + "\n";
    // Counts confirmations instead of looking for one, because the same command may be sent again.
    // With one "done click 1" already in the output, before is 1 and the next click waits for 2.
    const auto count = [&] {
        const std::string output = pointer_->output();
        size_t found = 0;
        for (size_t at = output.find(done); at != std::string::npos;
             at = output.find(done, at + 1)) {
            ++found;
        }
        return found;
    };
    const size_t before = count();
    // Fails at once (rather than waiting) when the pointer program is gone.
    const int fd = ::open(pointerCommands_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const std::string line = command + "\n";
    // A command is far shorter than PIPE_BUF, so the fifo takes it in one piece or the write
    // fails.
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return written && waitUntil([&] { return count() > before; }, kStartTimeout);
}

bool SwayDesktop::screenshot(const fs::path& png) {
    // grim runs as the session's user and writes to the scratch folder; the test process then
    // copies the picture, so png may lie where only the test can write.
    const fs::path shot = session_.scratchDir() / "grim.png";
    const auto result = session_.run({"grim", shot.string()}, environment());
    std::error_code error;
    if (result.status != 0 ||
        !fs::copy_file(shot, png, fs::copy_options::overwrite_existing, error)) {
        return false;
    }
    fs::remove(shot, error);
    return true;
}

}  // namespace clatterly::test
