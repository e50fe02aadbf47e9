#pragma once

#include "platform/Workspace.h"

#include <QDBusConnection>
#include <QObject>

namespace clatterly {

// Folders are shown through the file manager's org.freedesktop.FileManager1 service on the
// session bus, or with xdg-open when no file manager answers; URLs open with xdg-open.
class XdgWorkspace final : public Workspace {
  public:
    static constexpr int callTimeoutMs = 2000;

    explicit XdgWorkspace(QDBusConnection sessionBus);
    ~XdgWorkspace() override;

    void revealFolder(const std::filesystem::path& folder) override;
    void openURL(const std::string& url) override;

  private:
    QDBusConnection bus_;
    QObject context_;
};

}  // namespace clatterly
