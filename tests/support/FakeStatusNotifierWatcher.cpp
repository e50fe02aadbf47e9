/*
 * Plays the tray watcher on its own bus connection. The constructor puts a virtual object on the
 * bus and then claims the service name; calls to the object arrive in handleMessage(), which sends
 * the reply itself and returns true, or returns false to leave the message to Qt. Registrations
 * collect in items_, which both the property replies and items() read.
 */
#include "support/FakeStatusNotifierWatcher.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

namespace clatterly::test {

namespace {

const QString kWatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const std::string& address) : bus_(address) {
    // The object goes up before the name is claimed, so a client that sees the name appear finds
    // the object answering. The chain stops at the first failure and registered() then stays
    // false.
    registered_ = bus_.isConnected() && bus_.get().registerVirtualObject(kWatcherPath, this) &&
                  bus_.get().registerService(kWatcherName);
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
    if (bus_.isConnected()) {
        bus_.get().unregisterService(kWatcherName);
        bus_.get().unregisterObject(kWatcherPath);
    }
}

QString FakeStatusNotifierWatcher::introspect(const QString&) const {
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierWatcher\">"
        "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" "
        "direction=\"in\"/></method>"
        "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" "
        "direction=\"in\"/></method>"
        "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
        "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
        "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
        "</interface>");
}

bool FakeStatusNotifierWatcher::handleMessage(const QDBusMessage& message,
                                              const QDBusConnection& connection) {
    const QString member = message.member();
    const QVariantList args = message.arguments();
    const QVariantMap properties{
        {QStringLiteral("RegisteredStatusNotifierItems"), items_},
        {QStringLiteral("IsStatusNotifierHostRegistered"), true},
        {QStringLiteral("ProtocolVersion"), 0},
    };
    if (message.interface() == kProperties && member == QStringLiteral("Get") && args.size() == 2) {
        const QString name = args[1].toString();
        if (!properties.contains(name)) {
            // An unknown property is answered too, with an error, so the call still counts as
            // handled.
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), name));
            return true;
        }
        // Get must return a variant, hence the QDBusVariant; a bare value would go out with its
        // own type, such as a string list.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(properties[name]))));
        return true;
    }
    if (message.interface() == kProperties && member == QStringLiteral("GetAll")) {
        connection.send(message.createReply(properties));
        return true;
    }
    if (member == QStringLiteral("RegisterStatusNotifierItem") && args.size() == 1) {
        // An item may name itself by its service or by its object path on the sender.
        QString item = args[0].toString();
        if (item.startsWith('/')) {
            // "/Item" sent by ":1.42" is recorded as ":1.42/Item".
            item = message.service() + item;
        }
        // Duplicates are kept, so an item that registers twice is listed twice.
        items_ << item;
        connection.send(message.createReply());
        return true;
    }
    if (member == QStringLiteral("RegisterStatusNotifierHost")) {
        connection.send(message.createReply());
        return true;
    }
    return false;
}

}  // namespace clatterly::test
