#pragma once

#include "platform/UserNotifier.h"

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <vector>

namespace clatterly {

// Desktop notifications through org.freedesktop.Notifications on the session bus.
// Notifications are allowed when the notification service answers; without a session bus
// they are not, and standard error says so once. The calls may be made
// from any thread: the work moves to the thread that created the notifier (the main
// thread), and every completion handler runs there.
class DbusUserNotifier final : public UserNotifier {
  public:
    static constexpr int callTimeoutMs = 2000;

    explicit DbusUserNotifier(QDBusConnection connection);
    ~DbusUserNotifier() override;

    void requestAuthorization(std::function<void(bool granted, std::string error)> done) override;
    void deliver(const std::string& title, const std::string& body,
                 std::function<void(std::string error)> done) override;
    void removeAllDelivered() override;

  private:
    QDBusConnection connection_;
    QObject context_;
    // The ids the service gave to what this process delivered; owned by context_'s thread.
    std::vector<uint32_t> delivered_;
    // Whether standard error was told that there is no session bus; context_'s thread.
    bool saidNoBus_ = false;
};

}  // namespace clatterly
