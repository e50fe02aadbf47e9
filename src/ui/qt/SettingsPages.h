#pragma once

#include "base/NotificationCenter.h"
#include "base/SoundpackRole.h"
#include "ui/qt/SettingsWidgets.h"
#include "ui/qt/SettingsWindowServices.h"

#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QProgressBar;
class QSlider;

namespace clatterly {

class SoundpackRegistryService;

// The base of every page: it rebuilds all its rows (in the current language) on
// "languageDidChange", and runs notification handlers on the window's thread, one event-loop
// turn after the post, so a write made from one of its own controls never re-enters it.
class SettingsPage : public SettingsPageBody {
    Q_OBJECT

  public:
    SettingsPage(SettingsWindowServices& services, QWidget* parent);
    ~SettingsPage() override;

  protected:
    // Builds every section from scratch, reading the current values.
    virtual void rebuild() = 0;
    // Calls `handler` after every post of `name`, on the window's thread.
    void observe(const char* name, std::function<void()> handler);
    // Runs rebuild now; pages call it at the end of their constructor.
    void build();

    QString text(const std::string& value) const { return QString::fromStdString(value); }
    // Hands a web address (isWebURL, the menu's rule too) to the desktop; anything else
    // does nothing. Returns whether it was opened.
    bool openURL(const std::string& url);

    SettingsWindowServices& services_;

  private:
    std::vector<ScopedObserver> observers_;
};

class GeneralSettingsPage final : public SettingsPage {
    Q_OBJECT

  public:
    GeneralSettingsPage(SettingsWindowServices& services, QWidget* parent = nullptr);

  private:
    void rebuild() override;
    void addNotices();
    void openGrantAccess();
    void readOpenAtLogin();

    QPointer<SwitchButton> openAtLogin_;
    QPointer<QWidget> grantAccessDialog_;
};

class SoundSettingsPage final : public SettingsPage {
    Q_OBJECT

  public:
    SoundSettingsPage(SettingsWindowServices& services, QWidget* parent = nullptr);

  private:
    void rebuild() override;
    void readVolume();
    void readDevices();
    void readSelectedDevice();
    void readSettings();
    void readMouseSound();

    QPointer<QSlider> volume_;
    QPointer<QComboBox> device_;
    QPointer<SwitchButton> mouseSound_;
    QPointer<SwitchButton> disableModifierKeys_;
    QPointer<SwitchButton> ignoreRapidKeyEvents_;
    QPointer<SwitchButton> autoMute_;
    QPointer<SwitchButton> autoEnableOnHeadphones_;
    QPointer<QComboBox> latency_;
    QPointer<QComboBox> idleTimeout_;
};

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

class ShortcutsSettingsPage final : public SettingsPage {
    Q_OBJECT

  public:
    ShortcutsSettingsPage(SettingsWindowServices& services, QWidget* parent = nullptr);
    ~ShortcutsSettingsPage() override;

  private:
    void rebuild() override;
    QWidget* recorder(const char* name);
};

class UtilitiesSettingsPage final : public SettingsPage {
    Q_OBJECT

  public:
    UtilitiesSettingsPage(SettingsWindowServices& services, QWidget* parent = nullptr);

  private:
    void rebuild() override;
    void readCleaningMode();

    QPointer<SwitchButton> cleaningMode_;
};

}  // namespace clatterly
