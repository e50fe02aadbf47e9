#pragma once

#include <filesystem>
#include <string>

namespace clatterly {

// The desktop's file browser and web browser. Both calls return at once; what happens
// afterwards is up to the desktop. Main thread.
class Workspace {
  public:
    virtual ~Workspace() = default;

    // Shows the folder in the file browser.
    virtual void revealFolder(const std::filesystem::path& folder) = 0;

    // Opens a web page (or any URL) with the user's preferred application.
    virtual void openURL(const std::string& url) = 0;
};

}  // namespace clatterly
