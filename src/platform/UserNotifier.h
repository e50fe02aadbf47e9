#pragma once

#include <functional>
#include <string>

namespace clatterly {

// Desktop notifications ("Clatterly" / "Enabled"). Completion handlers may run on any
// thread; callers hop to the main queue themselves when they touch the UI.
class UserNotifier {
  public:
    virtual ~UserNotifier() = default;

    // Asks once whether notifications can be shown. `error` is empty unless asking failed.
    virtual void requestAuthorization(
        std::function<void(bool granted, std::string error)> done) = 0;

    // Shows a notification now. `done` receives an empty string on success, else the reason.
    virtual void deliver(const std::string& title, const std::string& body,
                         std::function<void(std::string error)> done) = 0;

    // Removes every notification this process has delivered that is still shown.
    virtual void removeAllDelivered() = 0;
};

}  // namespace clatterly
