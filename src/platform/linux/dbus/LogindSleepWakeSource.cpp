/*
 * Subscribes to logind's sleep signal in the constructor and hands each signal to one of two
 * stored handlers. listening_ records whether the subscription succeeded, and the destructor
 * relies on it.
 */
#include "platform/linux/dbus/LogindSleepWakeSource.h"

#include "base/Log.h"

namespace clatterly {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");
}  // namespace

LogindSleepWakeSource::LogindSleepWakeSource(QDBusConnection systemBus)
    : bus_(std::move(systemBus)) {
    // Returning here leaves listening_ false, so the destructor has nothing to undo.
    if (!bus_.isConnected()) {
        audioLog.info("No system bus; sleep and wake are not followed");
        return;
    }
    listening_ =
        bus_.connect(kService, kPath, kInterface, kSignal, this, SLOT(handlePrepareForSleep(bool)));
    if (!listening_) {
        audioLog.info("Cannot follow logind's sleep signal; sleep and wake are not followed");
    }
}

LogindSleepWakeSource::~LogindSleepWakeSource() {
    if (listening_) {
        // The arguments must equal those given to connect, or the subscription is not found.
        bus_.disconnect(kService, kPath, kInterface, kSignal, this,
                        SLOT(handlePrepareForSleep(bool)));
    }
}

void LogindSleepWakeSource::setHandlers(std::function<void()> willSleep,
                                        std::function<void()> didWake) {
    willSleep_ = std::move(willSleep);
    didWake_ = std::move(didWake);
}

void LogindSleepWakeSource::handlePrepareForSleep(bool sleeping) {
    // True comes before sleep and false after waking; a handler that was not set is skipped.
    const auto& handler = sleeping ? willSleep_ : didWake_;
    if (handler) {
        handler();
    }
}

}  // namespace clatterly
