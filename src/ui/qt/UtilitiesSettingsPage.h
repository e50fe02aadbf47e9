#pragma once

#include "ui/qt/SettingsPage.h"

#include <QPointer>

namespace clatterly {

// The Utilities tab: the keyboard-cleaning mode.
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
