#pragma once

#include "ui/UpdateAlert.h"

namespace clatterly {

// Update alerts as modal message boxes with the one button the alert names.
class QtUpdateAlertPresenter final : public UpdateAlertPresenting {
  public:
    void present(const UpdateAlert& alert) override;
};

}  // namespace clatterly
