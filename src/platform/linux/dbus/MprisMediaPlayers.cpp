#include "platform/linux/dbus/MprisMediaPlayers.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaObject>

#include <memory>

namespace clatterly {

namespace {

QString busName(const std::string& player) {
    return QStringLiteral("org.mpris.MediaPlayer2.") + QString::fromStdString(player);
}

}  // namespace

MprisMediaPlayers::MprisMediaPlayers(QDBusConnection connection)
    : connection_(std::move(connection)) {}

MprisMediaPlayers::~MprisMediaPlayers() = default;

void MprisMediaPlayers::runningPlayers(const std::vector<std::string>& players,
                                       std::function<void(std::vector<std::string> running)> done) {
    if (!connection_.isConnected()) {
        QMetaObject::invokeMethod(
            &context_, [done] { done({}); }, Qt::QueuedConnection);
        return;
    }
    const QDBusMessage listNames = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    auto* watcher =
        new QDBusPendingCallWatcher(connection_.asyncCall(listNames, callTimeoutMs), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                     [players, done](QDBusPendingCallWatcher* call) {
                         call->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *call;
                         std::vector<std::string> running;
                         if (!reply.isError()) {
                             const QStringList names = reply.value();
                             for (const auto& player : players) {
                                 if (names.contains(busName(player))) {
                                     running.push_back(player);
                                 }
                             }
                         }
                         done(running);
                     });
}

void MprisMediaPlayers::isAnyPlaying(const std::vector<std::string>& players,
                                     std::function<void(bool playing)> done) {
    if (players.empty() || !connection_.isConnected()) {
        QMetaObject::invokeMethod(
            &context_, [done] { done(false); }, Qt::QueuedConnection);
        return;
    }
    // All players are asked at once; the answer is given when the last one has replied.
    struct Tally {
        size_t outstanding;
        bool playing = false;
        std::function<void(bool)> done;
    };
    auto tally = std::make_shared<Tally>(Tally{players.size(), false, std::move(done)});
    for (const auto& player : players) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            busName(player), QStringLiteral("/org/mpris/MediaPlayer2"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.mpris.MediaPlayer2.Player") << QStringLiteral("PlaybackStatus");
        auto* watcher =
            new QDBusPendingCallWatcher(connection_.asyncCall(get, callTimeoutMs), &context_);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                         [tally](QDBusPendingCallWatcher* call) {
                             call->deleteLater();
                             const QDBusPendingReply<QDBusVariant> reply = *call;
                             if (!reply.isError() &&
                                 reply.value().variant().toString() == QStringLiteral("Playing")) {
                                 tally->playing = true;
                             }
                             if (--tally->outstanding == 0) {
                                 tally->done(tally->playing);
                             }
                         });
    }
}

}  // namespace clatterly
