#pragma once

#include "base/NotificationCenter.h"
#include "ui/qt/SettingsWidgets.h"
#include "ui/qt/SettingsWindowServices.h"

#include <functional>
#include <string>
#include <vector>

namespace clatterly {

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

}  // namespace clatterly
