#pragma once

#include "support/StatusNotifierClient.h"
#include "support/UserSession.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace clatterly::test {

// The Wayland app id of Clatterly's windows, the name of its desktop entry.
inline const std::string kAppId = "app.clatterly.Clatterly";

// Clatterly as a user starts it inside a Wayland desktop: the real program as the session's
// user, with its own settings folder, keys read through evdev from an empty stand-in folder
// (no keyboard to hear) and no sound server (it waits for one, as it does at a login where
// the sound server comes late). Observed from outside: its tray item on the bus, its answers
// to `clatterlyctl status` and its settings file. Ended by its process id.
class DesktopClatterly {
  public:
    // `desktop` is the compositor's environment (WAYLAND_DISPLAY...); `language` becomes
    // LANGUAGE, the language a login session asks programs for.
    DesktopClatterly(const UserSession& session, std::map<std::string, std::string> desktop,
                     std::string language = "en");
    ~DesktopClatterly();

    // Why this machine cannot run it as the test user (the build folder is out of its
    // reach), or empty.
    std::string unreachable() const;

    // Starts it; false when it did not come up (see log()).
    bool start();
    Subprocess& process() { return *process_; }
    bool running();
    std::string log();

    // `clatterlyctl status` against it.
    std::string status() const;
    // Waits (asking every tenth of a second) until its status holds `text`.
    bool waitForStatus(const std::string& text, double seconds = 20) const;
    // Its settings file as stored now (empty when absent or unreadable).
    nlohmann::json settings() const;

    // Waits until its item is registered with the session's tray watcher.
    std::optional<StatusNotifierItemAddress> waitForItem(StatusNotifierClient& host,
                                                         double seconds = 60);

  private:
    const UserSession& session_;
    std::map<std::string, std::string> environment_;
    std::filesystem::path folder_;
    std::unique_ptr<Subprocess> process_;
};

// The texts of a menu in one language ("de"), by the name of their text.
QString menuText(const char* key, const std::string& language);

// Whether `wanted` appears in `labels` in this order (other rows may stand between).
bool inOrder(const QStringList& labels, const QStringList& wanted);

// Where a test keeps its screenshots: CLATTERLY_SCREENSHOT_DIR (scripts/screenshots sets
// it) or a scratch folder. Returns the path for `name`.
std::filesystem::path screenshotPath(const std::string& name);
// Whether a screenshot was saved as a non-empty PNG; removes it unless it is to be kept.
bool keepScreenshot(const std::filesystem::path& png);

}  // namespace clatterly::test
