#pragma once

#include "ui/MenuBarView.h"

namespace clatterly {

// The stand-in where no settings window exists (the menu without a window, as in tests): the
// menu row is there and says in the log that the window is not available.
class UnavailableSettingsWindow final : public SettingsWindowPresenting {
  public:
    void openSettings() override;
};

}  // namespace clatterly
