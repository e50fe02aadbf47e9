#pragma once

#include "support/DbusSession.h"
#include "support/UserSession.h"

#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace clatterly::test {

// GNOME Shell, headless with a 1280x800 virtual monitor and Wayland only, as the session's
// user, on its private session bus and a private stand-in system bus. Unsafe mode lets the
// test look into the shell (org.gnome.Shell.Eval). Settings live in memory, so nothing is
// shared with another shell; extensions are switched through the shell's own settings.
// The destructor ends the shell by its process id.
class GnomeShellDesktop {
  public:
    explicit GnomeShellDesktop(UserSession& session);
    ~GnomeShellDesktop();
    GnomeShellDesktop(const GnomeShellDesktop&) = delete;
    GnomeShellDesktop& operator=(const GnomeShellDesktop&) = delete;

    // Empty when the shell runs; otherwise why not.
    const std::string& error() const { return error_; }
    std::map<std::string, std::string> environment() const;

    // Runs JavaScript in the shell; the result as JSON text, nothing when it threw.
    std::optional<std::string> eval(const QString& script);

    // The AppIndicator extension installed with the shell ("...appindicator..."), or empty.
    const std::string& appIndicatorExtension() const { return extension_; }
    // Enables or disables it and waits until the shell has done so.
    bool setAppIndicatorEnabled(bool enabled);

    // The ids of the open application windows (the Wayland app id, or the X11 class), once
    // they are drawn in full (a new window fades and grows in).
    std::vector<std::string> windowIds();
    // Saves the whole screen (org.gnome.Shell.Screenshot); false when that failed.
    bool screenshot(const std::filesystem::path& png);

    std::string log() { return shell_ ? shell_->errors() + shell_->output() : std::string(); }

  private:
    UserSession& session_;
    std::string error_;
    std::string extension_;
    std::string waylandDisplay_;
    std::unique_ptr<Subprocess> shell_;
    std::unique_ptr<BusConnection> bus_;
};

}  // namespace clatterly::test
