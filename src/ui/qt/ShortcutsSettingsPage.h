#pragma once

#include "ui/qt/SettingsPage.h"

namespace clatterly {

// The Shortcuts tab: a recorder for each of the two global shortcuts.
class ShortcutsSettingsPage final : public SettingsPage {
    Q_OBJECT

  public:
    ShortcutsSettingsPage(SettingsWindowServices& services, QWidget* parent = nullptr);
    ~ShortcutsSettingsPage() override;

  private:
    void rebuild() override;
    QWidget* recorder(const char* name);
};

}  // namespace clatterly
