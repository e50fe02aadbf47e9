/*
 * Finds which players own a name on the bus and asks them whether they play. runningPlayers lists
 * the bus names once and keeps the matches in busNames_; isAnyPlaying uses those names to reach
 * each instance of a player, and works without them by falling back to the plain name. Both answer
 * through done from the event loop, never before they return, even when there is no bus.
 */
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

// "org.mpris.MediaPlayer2.vlc" and "org.mpris.MediaPlayer2.vlc.instance1234" both name
// the player "vlc"; "org.mpris.MediaPlayer2.vlcx" does not.
bool namesPlayer(const QString& name, const QString& playerName) {
    // The size check keeps the index inside the name; the character after the prefix must be a
    // dot, which is what tells a further instance from a longer player id.
    return name == playerName || (name.startsWith(playerName) && name.size() > playerName.size() &&
                                  name[playerName.size()] == QLatin1Char('.'));
}

}  // namespace

MprisMediaPlayers::MprisMediaPlayers(QDBusConnection connection)
    : connection_(std::move(connection)) {}

// context_ owns the watchers, so after destruction no reply handler runs and a waiting done is not
// called.
MprisMediaPlayers::~MprisMediaPlayers() = default;

void MprisMediaPlayers::runningPlayers(const std::vector<std::string>& players,
                                       std::function<void(std::vector<std::string> running)> done) {
    if (!connection_.isConnected()) {
        // Queued so that done runs after this method has returned, as it does when the bus is
        // asked.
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
                     [this, players, done](QDBusPendingCallWatcher* call) {
                         call->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *call;
                         std::vector<std::string> running;
                         // Cleared before the error check: a failed ListNames reports no running
                         // players and also forgets the old names, so isAnyPlaying then asks under
                         // plain names.
                         busNames_.clear();
                         if (!reply.isError()) {
                             const QStringList names = reply.value();
                             // The result keeps the order of players, and a player with several
                             // instances appears once for its entry, with all its names stored
                             // together.
                             for (const auto& player : players) {
                                 const QString playerName = busName(player);
                                 QStringList owned;
                                 for (const QString& name : names) {
                                     if (namesPlayer(name, playerName)) {
                                         owned.append(name);
                                     }
                                 }
                                 if (!owned.isEmpty()) {
                                     running.push_back(player);
                                     busNames_[player] = owned;
                                 }
                             }
                         }
                         done(running);
                     });
}

// Answers true when at least one name replies "Playing". For example, a player known under two
// instance names and another that was not listed give three calls; done runs once, after the third
// reply or timeout.
void MprisMediaPlayers::isAnyPlaying(const std::vector<std::string>& players,
                                     std::function<void(bool playing)> done) {
    // An empty list has to leave here: with no calls there would be no reply to bring the count to
    // 0, and done would never run.
    if (players.empty() || !connection_.isConnected()) {
        QMetaObject::invokeMethod(
            &context_, [done] { done(false); }, Qt::QueuedConnection);
        return;
    }
    // Every name of every player is asked at once; the answer is given when the last one
    // has replied. A player not seen by runningPlayers is asked under its plain name.
    QStringList names;
    for (const auto& player : players) {
        // find is used because operator[] would insert an empty list, which would pass for a known
        // player and add no name to ask.
        const auto known = busNames_.find(player);
        if (known != busNames_.end()) {
            names.append(known->second);
        } else {
            names.append(busName(player));
        }
    }
    struct Tally {
        qsizetype outstanding;
        bool playing = false;
        std::function<void(bool)> done;
    };
    // The full count is set before the first call goes out. Each reply handler holds a share of
    // the tally, which is freed with the last of them.
    auto tally = std::make_shared<Tally>(Tally{names.size(), false, std::move(done)});
    for (const QString& name : names) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            name, QStringLiteral("/org/mpris/MediaPlayer2"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        // A player that quit since it was listed must not be started again by asking it.
        get.setAutoStartService(false);
        get << QStringLiteral("org.mpris.MediaPlayer2.Player") << QStringLiteral("PlaybackStatus");
        auto* watcher =
            new QDBusPendingCallWatcher(connection_.asyncCall(get, callTimeoutMs), &context_);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                         [tally](QDBusPendingCallWatcher* call) {
                             call->deleteLater();
                             // Properties.Get wraps its result in a variant, so the text is
                             // unwrapped from the QDBusVariant first.
                             const QDBusPendingReply<QDBusVariant> reply = *call;
                             if (!reply.isError() &&
                                 reply.value().variant().toString() == QStringLiteral("Playing")) {
                                 tally->playing = true;
                             }
                             // Errors and timeouts count down too, so a silent player delays the
                             // answer by its timeout at most. A "Playing" reply does not end the
                             // wait early, which keeps done to a single call.
                             if (--tally->outstanding == 0) {
                                 tally->done(tally->playing);
                             }
                         });
    }
}

}  // namespace clatterly
