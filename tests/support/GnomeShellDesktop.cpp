/*
 * Starts a headless GNOME Shell in a given user session and steers it over D-Bus. The constructor
 * launches the process, connects to the session bus and polls the shell's own startup flag; if
 * that fails, it leaves the reason in error_ and returns early. Window listing and extension
 * switching send JavaScript through eval() and read back its JSON text, while screenshots use a
 * separate D-Bus interface. These calls need bus_, so check error() before using them.
 */
#include "support/GnomeShellDesktop.h"

#include "support/QtApplication.h"
#include "support/WaitUntil.h"

#include <QDBusMessage>

#include <nlohmann/json.hpp>

namespace clatterly::test {

namespace fs = std::filesystem;

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(120);
constexpr int kCallTimeoutMs = 20000;
const QString kShell = QStringLiteral("org.gnome.Shell");

// Gives the first folder name that contains "appindicator". With the error code passed in, a
// missing extensions folder means an empty loop and an empty name instead of an exception.
std::string findAppIndicatorExtension() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/share/gnome-shell/extensions", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find("appindicator") != std::string::npos) {
            return name;
        }
    }
    return {};
}

}  // namespace

GnomeShellDesktop::GnomeShellDesktop(UserSession& session)
    : session_(session), extension_(findAppIndicatorExtension()) {
    // Returning here leaves shell_ and bus_ null, which is why the destructor and log() test
    // shell_ first.
    if (!session.error().empty()) {
        error_ = session.error();
        return;
    }
    waylandDisplay_ = "wayland-0";
    shell_ =
        session.start({"gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                       "1280x800", "--unsafe-mode", "--wayland-display", waylandDisplay_},
                      {{"GSETTINGS_BACKEND", "memory"},
                       {"XDG_SESSION_TYPE", "wayland"},
                       {"XDG_CURRENT_DESKTOP", "GNOME"}});
    ensureQtApplication();
    bus_ = std::make_unique<BusConnection>(session.busAddress());
    const bool up = waitUntil(
        [&] {
            // A shell that has exited ends the wait at once instead of using up the two minutes.
            if (shell_->wait(std::chrono::milliseconds(0))) {
                return true;
            }
            // Until the shell answers on the bus, eval() gives nothing, which counts as not ready
            // yet.
            const auto startingUp = eval(QStringLiteral("Main.layoutManager._startingUp"));
            return startingUp && *startingUp == "false";
        },
        kStartTimeout);
    // The wait also succeeds for a shell that has exited, so that is tested again to tell the two
    // apart.
    if (!up || shell_->wait(std::chrono::milliseconds(0))) {
        error_ = "GNOME Shell did not start: " + log();
        return;
    }
    // A shell starts in the overview, and without a display manager it says at once that the
    // screen cannot lock: leave the overview and let that note go, so screenshots show the
    // desktop as a user works in it.
    eval(QStringLiteral("Main.overview.hide(); true"));
    // An empty optional does not equal "false", so a failed call just means another try. Running
    // out of time here is not treated as an error.
    waitUntil([&] { return eval(QStringLiteral("Main.overview.visible")) == "false"; },
              std::chrono::seconds(30));
    waitUntil(
        [&] { return eval(QStringLiteral("Main.messageTray.getSources().length > 0")) == "true"; },
        std::chrono::seconds(5));
    eval(QStringLiteral("Main.messageTray.getSources().forEach(s => s.destroy()); true"));
    // A pointer for the tests' clicks (clatterlyPointer), made early: the seat takes a new
    // device in a while, and events sent before are lost.
    eval(
        QStringLiteral("const {Clutter} = imports.gi; globalThis.clatterlyPointer = "
                       "Clutter.get_default_backend().get_default_seat().create_virtual_device("
                       "Clutter.InputDeviceType.POINTER_DEVICE); true"));
}

GnomeShellDesktop::~GnomeShellDesktop() {
    bus_.reset();
    if (shell_) {
        endProcess(*shell_);
    }
}

std::map<std::string, std::string> GnomeShellDesktop::environment() const {
    return {{"WAYLAND_DISPLAY", waylandDisplay_},
            {"XDG_SESSION_TYPE", "wayland"},
            {"XDG_CURRENT_DESKTOP", "GNOME"}};
}

std::optional<std::string> GnomeShellDesktop::eval(const QString& script) {
    QDBusMessage call = QDBusMessage::createMethodCall(kShell, QStringLiteral("/org/gnome/Shell"),
                                                       kShell, QStringLiteral("Eval"));
    call.setArguments({script});
    const QDBusMessage reply = bus_->get().call(call, QDBus::Block, kCallTimeoutMs);
    // Eval replies with a success flag and a text; a D-Bus error, a timeout and a script that
    // threw all come back as nothing.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2 ||
        !reply.arguments().at(0).toBool()) {
        return std::nullopt;
    }
    return reply.arguments().at(1).toString().toStdString();
}

bool GnomeShellDesktop::setAppIndicatorEnabled(bool enabled) {
    if (extension_.empty()) {
        return false;
    }
    const QString uuid = QString::fromStdString(extension_);
    // Writes the whole list, ['uuid'] or [], so other extensions enabled there are switched off
    // too.
    eval(QStringLiteral("global.settings.set_strv('enabled-extensions', [%1]); true")
             .arg(enabled ? QStringLiteral("'%1'").arg(uuid) : QString()));
    // ExtensionState.ENABLED is 1.
    const QString state =
        QStringLiteral("Main.extensionManager.lookup('%1')?.state === 1").arg(uuid);
    // If the shell does not know the extension, the lookup compares as false: disabling then
    // succeeds and enabling times out.
    return waitUntil(
        [&] { return eval(state) == std::optional<std::string>(enabled ? "true" : "false"); },
        std::chrono::seconds(30));
}

std::vector<std::string> GnomeShellDesktop::windowIds() {
    std::vector<std::string> ids;
    // A window without a class is kept as an empty string, so it still counts. A failed call gives
    // an empty list, the same as no windows.
    const auto result = eval(
        QStringLiteral("global.get_window_actors().filter(a => a.visible && a.opacity === 255 && "
                       "a.scale_x === 1).map(a => a.meta_window.get_wm_class() || '')"));
    if (!result) {
        return ids;
    }
    const auto list = nlohmann::json::parse(*result, nullptr, false);
    if (list.is_array()) {
        for (const auto& id : list) {
            if (id.is_string()) {
                ids.push_back(id.get<std::string>());
            }
        }
    }
    return ids;
}

bool GnomeShellDesktop::screenshot(const fs::path& png) {
    const fs::path shot = session_.scratchDir() / "shell.png";
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
        QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"));
    // No pointer, no flash, and the file the shell is to write.
    call.setArguments({false, false, QString::fromStdString(shot.string())});
    const QDBusMessage reply = bus_->get().call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
        !reply.arguments().at(0).toBool()) {
        return false;
    }
    std::error_code error;
    const bool copied = fs::copy_file(shot, png, fs::copy_options::overwrite_existing, error);
    // The copy's result is already taken, so a failed removal does not turn a good screenshot into
    // a failure.
    fs::remove(shot, error);
    return copied;
}

}  // namespace clatterly::test
