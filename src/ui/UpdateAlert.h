#pragma once

#include <string>

namespace clatterly {

// A modal alert about an update check, as the interface shows it: one button.
struct UpdateAlert {
    enum class Style { informational, warning };

    std::string title;
    std::string message;
    Style style = Style::informational;
    std::string buttonTitle;

    bool operator==(const UpdateAlert&) const = default;
};

// Shows an alert and returns once the user dismissed it. Main thread.
class UpdateAlertPresenting {
  public:
    virtual ~UpdateAlertPresenting() = default;
    virtual void present(const UpdateAlert& alert) = 0;
};

}  // namespace clatterly
