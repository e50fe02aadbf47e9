/*
 * Plays the part of desktop D-Bus services for tests: each fake claims a well-known name on its
 * own bus connection. Apart from the logind fake, which just sends a signal, each is a virtual
 * object, so Qt passes it raw messages through handleMessage, which checks the member and
 * arguments, records the call and replies. Returning true means the message was dealt with, even
 * if no reply went out; returning false leaves Qt to send an error. Calls and recorded state meet
 * on the event loop, without locks.
 */
#include "support/FakeDbusServices.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>

namespace clatterly::test {

namespace {

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kMprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kNotificationsName = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kLogindName = QStringLiteral("org.freedesktop.login1");

}  // namespace

FakeMprisPlayer::FakeMprisPlayer(const std::string& address, const std::string& playerId,
                                 QString status)
    : bus_(address),
      busName_(QStringLiteral("org.mpris.MediaPlayer2.") + QString::fromStdString(playerId)),
      status_(std::move(status)) {
    // The object goes up before the name, so a client that reacts to the name appearing finds
    // something to call. The chain stops at the first failure, so the name is not claimed without
    // its object.
    registered_ = bus_.isConnected() && bus_.get().registerVirtualObject(kMprisPath, this) &&
                  bus_.get().registerService(busName_);
}

FakeMprisPlayer::~FakeMprisPlayer() {
    if (bus_.isConnected()) {
        // The reverse of registration: the name goes first, so clients see the player leave before
        // its object stops answering.
        bus_.get().unregisterService(busName_);
        bus_.get().unregisterObject(kMprisPath);
    }
}

QString FakeMprisPlayer::introspect(const QString&) const {
    return QStringLiteral(
        "<interface name=\"org.mpris.MediaPlayer2.Player\">"
        "<property name=\"PlaybackStatus\" type=\"s\" access=\"read\"/></interface>");
}

bool FakeMprisPlayer::handleMessage(const QDBusMessage& message,
                                    const QDBusConnection& connection) {
    // Just the standard property read is served. GetAll, Set and the player's own methods fall
    // through to Qt's error reply.
    if (message.interface() != kPropertiesInterface || message.member() != QStringLiteral("Get")) {
        return false;
    }
    const QVariantList args = message.arguments();
    if (args.size() != 2 || args[0].toString() != kPlayerInterface ||
        args[1].toString() != QStringLiteral("PlaybackStatus")) {
        connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                     QStringLiteral("no such property")));
        // True although the request was refused: the error reply is already sent, and false would
        // make Qt produce another.
        return true;
    }
    // Counted before the hung check, so a test can tell that a hung player was asked even though
    // the caller gets no answer.
    ++statusQueries_;
    if (!hung_) {
        // Get must return a variant (signature "v"). Replying with the bare QString would send
        // "s", which a conforming caller rejects.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(status_))));
    }
    return true;
}

FakeNotificationServer::FakeNotificationServer(const std::string& address) : bus_(address) {
    registered_ = bus_.isConnected() &&
                  bus_.get().registerVirtualObject(kNotificationsPath, this) &&
                  bus_.get().registerService(kNotificationsName);
}

FakeNotificationServer::~FakeNotificationServer() {
    if (bus_.isConnected()) {
        bus_.get().unregisterService(kNotificationsName);
        bus_.get().unregisterObject(kNotificationsPath);
    }
}

// Works out the open notifications from the two logs instead of keeping a third list. With ids 1,
// 2 and 3 recorded and 2 closed, it returns 1 and 3, in order of arrival.
std::vector<uint32_t> FakeNotificationServer::shown() const {
    std::vector<uint32_t> ids;
    for (const auto& n : notifications_) {
        if (std::find(closed_.begin(), closed_.end(), n.id) == closed_.end()) {
            ids.push_back(n.id);
        }
    }
    return ids;
}

QString FakeNotificationServer::introspect(const QString&) const {
    return QStringLiteral("<interface name=\"org.freedesktop.Notifications\"/>");
}

bool FakeNotificationServer::handleMessage(const QDBusMessage& message,
                                           const QDBusConnection& connection) {
    const QString member = message.member();
    const QVariantList args = message.arguments();
    if (member == QStringLiteral("GetCapabilities")) {
        connection.send(message.createReply(capabilities));
    } else if (member == QStringLiteral("GetServerInformation")) {
        connection.send(
            message.createReply(QVariantList{QStringLiteral("fake"), QStringLiteral("clatterly"),
                                             QStringLiteral("1"), QStringLiteral("1.2")}));
    } else if (member == QStringLiteral("Notify") && args.size() == 8) {
        // Positions follow the Notify signature: 0 is the application name, 3 the summary, 4 the
        // body and 6 the hints. The replaced id at position 1 is not read, so a replacing request
        // also gets a new id and its own entry.
        Notification notification;
        notification.id = nextId_++;
        notification.appName = args[0].toString();
        notification.summary = args[3].toString();
        notification.body = args[4].toString();
        // Qt does not unpack a map inside a raw message. It arrives as a QDBusArgument and has to
        // be streamed out by hand.
        const QDBusArgument hints = args[6].value<QDBusArgument>();
        hints >> notification.hints;
        notifications_.push_back(notification);
        connection.send(message.createReply(QVariant::fromValue(notification.id)));
    } else if (member == QStringLiteral("CloseNotification") && args.size() == 1) {
        // The id is logged as received, without checking that it was ever issued; unknown and
        // repeated ids stay in closed() and do not disturb shown().
        closed_.push_back(args[0].toUInt());
        connection.send(message.createReply());
    } else {
        return false;
    }
    return true;
}

FakeFileManager::FakeFileManager(const std::string& address) : bus_(address) {
    registered_ =
        bus_.isConnected() &&
        bus_.get().registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this) &&
        bus_.get().registerService(QStringLiteral("org.freedesktop.FileManager1"));
}

FakeFileManager::~FakeFileManager() {
    if (bus_.isConnected()) {
        bus_.get().unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus_.get().unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }
}

QString FakeFileManager::introspect(const QString&) const {
    return QStringLiteral("<interface name=\"org.freedesktop.FileManager1\"/>");
}

bool FakeFileManager::handleMessage(const QDBusMessage& message,
                                    const QDBusConnection& connection) {
    const QVariantList args = message.arguments();
    if (message.member() != QStringLiteral("ShowFolders") || args.size() != 2) {
        return false;
    }
    // A string array is one of the types Qt unpacks itself, so no QDBusArgument is needed here.
    // The second argument, the startup id, is not recorded.
    shownFolders_.push_back(args[0].toStringList());
    connection.send(message.createReply());
    return true;
}

FakeLogind::FakeLogind(const std::string& address) : bus_(address) {
    // No object is registered, since sending a signal does not need one. Owning the name is what
    // lets subscribers who filter by sender match the signal.
    registered_ = bus_.isConnected() && bus_.get().registerService(kLogindName);
}

FakeLogind::~FakeLogind() {
    if (bus_.isConnected()) {
        bus_.get().unregisterService(kLogindName);
    }
}

// Broadcasts the signal as logind does: true just before the machine sleeps, false after it wakes.
void FakeLogind::emitPrepareForSleep(bool sleeping) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    bus_.get().send(signal);
}

}  // namespace clatterly::test
