#pragma once

#include "support/UserSession.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace clatterly::test {

// sway on the headless back end (no GPU, no input devices, no Xwayland), as the session's
// user, with one 1280x800 output; and on request waybar with its tray module, a real
// StatusNotifierItem host. The destructor ends waybar and sway by their process ids.
class SwayDesktop {
  public:
    explicit SwayDesktop(UserSession& session);
    ~SwayDesktop();
    SwayDesktop(const SwayDesktop&) = delete;
    SwayDesktop& operator=(const SwayDesktop&) = delete;

    // Empty when sway runs; otherwise why not.
    const std::string& error() const { return error_; }

    // WAYLAND_DISPLAY and the rest a program started in this desktop sees.
    std::map<std::string, std::string> environment() const;

    // waybar with a tray on the top edge; returns once its StatusNotifierWatcher is on the
    // session bus. stopWaybar() ends it.
    bool startWaybar();
    void stopWaybar();
    Subprocess* waybar() { return waybar_.get(); }

    // swaymsg with these arguments; its output (JSON for -t queries).
    std::string swaymsg(const std::vector<std::string>& arguments);
    // The app ids of every window in the tree (swaymsg -t get_tree).
    std::vector<std::string> appIds();
    // A virtual pointer (the headless output has none): moves it there; presses and releases
    // a button (1 left, 2 middle, 3 right) where it is. Each returns once sway has it.
    bool movePointer(int x, int y);
    bool click(int button);
    // Saves what the output shows now (grim); false when that failed.
    bool screenshot(const std::filesystem::path& png);

    std::string log() { return sway_ ? sway_->errors() : std::string(); }

  private:
    bool point(const std::string& command);

    UserSession& session_;
    std::string error_;
    std::unique_ptr<Subprocess> sway_;
    std::unique_ptr<Subprocess> waybar_;
    std::unique_ptr<Subprocess> pointer_;
    std::filesystem::path pointerCommands_;
    std::string waylandDisplay_;
    std::filesystem::path ipcSocket_;
};

}  // namespace clatterly::test
