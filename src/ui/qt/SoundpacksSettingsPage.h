#pragma once

#include "base/SoundpackRole.h"
#include "ui/qt/SettingsPage.h"

#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QProgressBar;

namespace clatterly {

class SoundpackRegistryService;

// The Soundpacks tab: the installed packs by category, the online catalogue with its
// downloads, and the import of an archive.
class SoundpacksSettingsPage final : public SettingsPage {
    Q_OBJECT

  public:
    SoundpacksSettingsPage(SettingsWindowServices& services, QWidget* parent = nullptr);
    ~SoundpacksSettingsPage() override;

    SoundpackRegistryService& service() { return *service_; }

    // Asks for the archive to import; a file dialog unless a test replaces it.
    void setArchiveChooser(std::function<std::optional<std::filesystem::path>()> chooser) {
        chooseArchive_ = std::move(chooser);
    }

  private:
    void rebuild() override;
    void scheduleRefresh();
    void refresh();
    QWidget* categorySection(const QString& title, SoundpackRole role);
    void importArchive();
    // What the category sections show, without the progress of running downloads.
    std::string layoutSignature() const;

    std::unique_ptr<SoundpackRegistryService> service_;
    std::function<std::optional<std::filesystem::path>()> chooseArchive_;
    std::map<std::string, QPointer<QProgressBar>> progressBars_;
    std::string builtSignature_;
    bool refreshScheduled_ = false;
};

}  // namespace clatterly
