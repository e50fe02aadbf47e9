/*
 * Sends notifications as asynchronous D-Bus calls. Each public method only queues a lambda on
 * context_, so the connection, delivered_ and saidNoBus_ are touched on that object's thread alone
 * and need no lock. A lambda that expects an answer makes a pending call with a watcher, and the
 * watcher's finished handler turns the reply into the caller's done. Ids from successful
 * deliveries gather in delivered_ until removeAllDelivered uses them up.
 */
#include "platform/linux/dbus/DbusUserNotifier.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QVariantMap>

#include <cstdio>

namespace clatterly {

namespace {

// The service and the interface share one name but fill different places in a method call.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage notificationsCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// No notification service on the bus is a refusal, not an error worth reporting.
bool isServiceMissing(const QDBusError& error) {
    // QDBusError's enum has no value for NameHasNoOwner, so that error is told by its name.
    return error.type() == QDBusError::ServiceUnknown ||
           error.name() == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// Why there is no session bus, in one line (the bus library's own message is about
// dbus-launch and X11, which tells a user little).
std::string noBusReason() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // qgetenv gives an empty array for an unset variable and for an empty one, so both take this
    // branch.
    if (address.isEmpty()) {
        return "there is no session bus (DBUS_SESSION_BUS_ADDRESS is unset)";
    }
    return "cannot reach the session bus at " + address.toStdString();
}

}  // namespace

DbusUserNotifier::DbusUserNotifier(QDBusConnection connection)
    : connection_(std::move(connection)) {}

// Destroying context_ drops the lambdas still queued on it and deletes its child watchers, so a
// done still waiting then is not called.
DbusUserNotifier::~DbusUserNotifier() = default;

// Ends in one of three answers: (true, "") when the service replied, (false, "") when there is no
// bus or no service, and (false, message) for other errors such as a timeout. The capabilities in
// the reply are not looked at; that a reply came is what counts.
void DbusUserNotifier::requestAuthorization(
    std::function<void(bool granted, std::string error)> done) {
    QMetaObject::invokeMethod(
        &context_,
        [this, done] {
            if (!connection_.isConnected()) {
                // Not an error of each request: the session simply has no bus. Said once.
                if (!saidNoBus_) {
                    saidNoBus_ = true;
                    std::fprintf(stderr, "clatterly: notifications are off: %s\n",
                                 noBusReason().c_str());
                }
                done(false, {});
                return;
            }
            auto* watcher = new QDBusPendingCallWatcher(
                connection_.asyncCall(notificationsCall(QStringLiteral("GetCapabilities")),
                                      callTimeoutMs),
                &context_);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                             [done](QDBusPendingCallWatcher* call) {
                                 // The watcher is the sender of the signal being handled, so it is
                                 // deleted later from the event loop and not here.
                                 call->deleteLater();
                                 if (!call->isError()) {
                                     done(true, {});
                                 } else if (isServiceMissing(call->error())) {
                                     done(false, {});
                                 } else {
                                     done(false, call->error().message().toStdString());
                                 }
                             });
        },
        Qt::QueuedConnection);
}

void DbusUserNotifier::deliver(const std::string& title, const std::string& body,
                               std::function<void(std::string error)> done) {
    // The strings are converted into copies held by the lambda, because the caller's references
    // may be gone by the time it runs.
    QMetaObject::invokeMethod(
        &context_,
        [this, title = QString::fromStdString(title), body = QString::fromStdString(body), done] {
            QDBusMessage notify = notificationsCall(QStringLiteral("Notify"));
            // A confirmation, not an alarm: no sound.
            const QVariantMap hints{
                {QStringLiteral("suppress-sound"), true},
                {QStringLiteral("desktop-entry"), QStringLiteral(CLATTERLY_APP_ID)}};
            // The order and integer types must match Notify's signature: application name, id to
            // replace (0 makes a new notification), icon, title, body, actions, hints, timeout (-1
            // leaves it to the service).
            notify << QStringLiteral("Clatterly") << uint32_t{0} << QString() << title << body
                   << QStringList() << hints << int32_t{-1};
            auto* watcher = new QDBusPendingCallWatcher(
                connection_.asyncCall(notify, callTimeoutMs), &context_);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                             [this, done](QDBusPendingCallWatcher* call) {
                                 call->deleteLater();
                                 // The typed reply also counts as an error when the service
                                 // answers with something other than one unsigned integer, so
                                 // value() is read only when there is an id.
                                 const QDBusPendingReply<uint32_t> reply = *call;
                                 if (reply.isError()) {
                                     done(reply.error().message().toStdString());
                                     return;
                                 }
                                 delivered_.push_back(reply.value());
                                 done({});
                             });
        },
        Qt::QueuedConnection);
}

void DbusUserNotifier::removeAllDelivered() {
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            for (const uint32_t id : delivered_) {
                QDBusMessage close = notificationsCall(QStringLiteral("CloseNotification"));
                close << id;
                // Closing one the user already dismissed fails harmlessly; nobody waits.
                connection_.asyncCall(close, callTimeoutMs);
            }
            // Each id is asked to close once; without this the next call would send the old ids
            // again.
            delivered_.clear();
        },
        Qt::QueuedConnection);
}

}  // namespace clatterly
