#pragma once

#include "platform/SleepWakeSource.h"

#include <QDBusConnection>
#include <QObject>

namespace clatterly {

// Sleep and wake from logind: PrepareForSleep(true) on the system bus before the machine
// sleeps, PrepareForSleep(false) after it wakes. Only the owner of org.freedesktop.login1 is
// listened to. Without a system bus (containers, some minimal sessions) it logs that once
// and never calls its handlers. Handlers run on the thread that created the source (the
// main thread).
class LogindSleepWakeSource final : public QObject, public SleepWakeSource {
    Q_OBJECT

  public:
    explicit LogindSleepWakeSource(QDBusConnection systemBus);
    ~LogindSleepWakeSource() override;

    void setHandlers(std::function<void()> willSleep, std::function<void()> didWake) override;

    // Whether logind's signal is being followed.
    bool isListening() const { return listening_; }

  private slots:
    void handlePrepareForSleep(bool sleeping);

  private:
    QDBusConnection bus_;
    bool listening_ = false;
    std::function<void()> willSleep_;
    std::function<void()> didWake_;
};

}  // namespace clatterly
