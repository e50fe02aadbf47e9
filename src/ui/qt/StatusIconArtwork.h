#pragma once

#include <QIcon>

#include <filesystem>

namespace clatterly {

// The tray icon drawn from the "MenuBarIcon" artwork (an SVG in the resources) at the
// sizes panels use, at a given opacity. A missing or unreadable file gives an empty icon.
class StatusIconArtwork {
  public:
    explicit StatusIconArtwork(std::filesystem::path file);

    static std::filesystem::path defaultFile();

    bool isValid() const { return valid_; }
    QIcon icon(double alpha) const;

  private:
    std::filesystem::path file_;
    bool valid_ = false;
};

}  // namespace clatterly
