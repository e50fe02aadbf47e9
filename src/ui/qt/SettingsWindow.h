#pragma once

#include "base/NotificationCenter.h"
#include "ui/MenuBarView.h"
#include "ui/SettingsPageModel.h"
#include "ui/qt/SettingsPage.h"
#include "ui/qt/SettingsWindowServices.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QHBoxLayout;
class QListWidget;

namespace clatterly {

// The settings window: a sidebar of the five tabs and the page of the chosen tab, which is
// built anew each time its tab is chosen. Closing it only hides it. Main thread only.
class SettingsWindow final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int minimumWidth = 500;
    static constexpr int minimumHeight = 300;

    explicit SettingsWindow(SettingsWindowServices services, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    void selectTab(SettingsTab tab);
    SettingsTab selectedTab() const { return selectedTab_; }
    SettingsPage* page() const { return page_; }

  private:
    void retitleSidebar();
    void showPage(SettingsTab tab);

    SettingsWindowServices services_;
    QListWidget* sidebar_;
    QHBoxLayout* layout_;
    QPointer<SettingsPage> page_;
    SettingsTab selectedTab_ = SettingsTab::general;
    ScopedObserver languageObserver_;
};

// What "Settings..." calls: makes the window on first use, then shows it again and brings
// it to the front. The same window lives until the controller goes.
class SettingsWindowController final : public SettingsWindowPresenting {
  public:
    explicit SettingsWindowController(SettingsWindowServices services);
    ~SettingsWindowController() override;

    void openSettings() override;
    // The window, once openSettings made it.
    SettingsWindow* window() const { return window_.get(); }

  private:
    SettingsWindowServices services_;
    std::unique_ptr<SettingsWindow> window_;
};

}  // namespace clatterly
