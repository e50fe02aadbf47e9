/*
 * Plays the tray host's part over D-Bus, with blocking calls that wait up to ten seconds each.
 * registeredItems() and itemOf() turn the watcher's list into addresses, which property(), menu(),
 * click() and callItem() then use to reach the item directly. menu() copies the whole menu into a
 * tree of nodes, and a node's id is what click() sends back. A failed call comes back as an empty
 * value or an error text.
 */
#include "support/StatusNotifierClient.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

namespace clatterly::test {

namespace {

const QString kWatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
constexpr int kCallTimeoutMs = 10000;

// Reads one row: a structure of id, property map and array of children. QDBusArgument is a cursor,
// so the fields have to be taken in exactly this order, and each begin call needs its matching end
// before reading goes on.
DbusMenuNode readNode(const QDBusArgument& argument) {
    DbusMenuNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // Each child is wrapped in a variant, whose structure Qt leaves packed as a QDBusArgument;
        // that is what the recursion reads.
        node.children.push_back(readNode(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

// Watchers write an item as "service/path", "service@/path" or only "service".
StatusNotifierItemAddress parseItem(const QString& entry) {
    // A bus name cannot contain a slash, so the first one starts the path: ":1.5/Item" gives
    // ":1.5" and "/Item", and "org.x@/Item" gives "org.x" and "/Item". An entry without a slash
    // gets the usual item path.
    const int slash = static_cast<int>(entry.indexOf(QLatin1Char('/')));
    if (slash < 0) {
        return {entry, QStringLiteral("/StatusNotifierItem")};
    }
    QString service = entry.left(slash);
    if (service.endsWith(QLatin1Char('@'))) {
        service.chop(1);
    }
    return {service, entry.mid(slash)};
}

}  // namespace

QString DbusMenuNode::label() const {
    // The pairs are parked as \x01 while single marks are removed: "_Save__as" becomes
    // "_Save\x01as", then "Save\x01as", then "Save_as". A row without a label gives an empty
    // string.
    QString text = properties.value(QStringLiteral("label")).toString();
    // "__" is a literal underscore, a single one marks the access key.
    text.replace(QStringLiteral("__"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('_'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("_"));
    return text;
}

bool DbusMenuNode::isSeparator() const {
    return properties.value(QStringLiteral("type")).toString() == QStringLiteral("separator");
}

bool DbusMenuNode::enabled() const {
    // Menus may leave out properties that have their default value, so a missing one means
    // enabled.
    return properties.value(QStringLiteral("enabled"), true).toBool();
}

int DbusMenuNode::toggleState() const {
    return properties.value(QStringLiteral("toggle-state"), -1).toInt();
}

// Searches depth first: a row's whole submenu comes before its next sibling. This node itself is
// not compared, and hidden rows can be found. The pointer leads into this tree and is valid only
// while the tree lives unchanged.
const DbusMenuNode* DbusMenuNode::find(const QString& wanted) const {
    for (const DbusMenuNode& child : children) {
        if (child.label() == wanted) {
            return &child;
        }
        if (const DbusMenuNode* deeper = child.find(wanted)) {
            return deeper;
        }
    }
    return nullptr;
}

QStringList DbusMenuNode::childLabels() const {
    QStringList labels;
    for (const DbusMenuNode& child : children) {
        // Hidden rows are left out; a row that does not say is visible.
        if (!child.properties.value(QStringLiteral("visible"), true).toBool()) {
            continue;
        }
        labels << (child.isSeparator() ? QStringLiteral("-") : child.label());
    }
    return labels;
}

StatusNotifierClient::StatusNotifierClient(const std::string& busAddress) : bus_(busAddress) {}

bool StatusNotifierClient::watcherRuns() {
    // The connection is tested first because Qt has no bus interface object to offer while
    // disconnected.
    return bus_.isConnected() && bus_.get().interface()->isServiceRegistered(kWatcherName);
}

std::vector<StatusNotifierItemAddress> StatusNotifierClient::registeredItems() {
    std::vector<StatusNotifierItemAddress> items;
    // itemOf() depends on this too: an empty list keeps it from using the interface of a bus that
    // is not connected.
    if (!watcherRuns()) {
        return items;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcherName, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // Get takes an interface and a property name; the watcher's interface has the same name as its
    // service.
    get.setArguments({kWatcherName, QStringLiteral("RegisteredStatusNotifierItems")});
    const QDBusMessage reply = bus_.get().call(get, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return items;
    }
    // Get wraps the value in a variant of its own, which has to be opened before the list can be
    // read.
    const QVariant value = reply.arguments().front().value<QDBusVariant>().variant();
    for (const QString& entry : qdbus_cast<QStringList>(value)) {
        items.push_back(parseItem(entry));
    }
    return items;
}

std::optional<StatusNotifierItemAddress> StatusNotifierClient::itemOf(pid_t pid) {
    for (const StatusNotifierItemAddress& item : registeredItems()) {
        // The bus itself tells which process owns the name. An entry whose owner has gone gives an
        // invalid reply and is passed over.
        const auto owner = bus_.get().interface()->servicePid(item.service);
        if (owner.isValid() && static_cast<pid_t>(owner.value()) == pid) {
            return item;
        }
    }
    return std::nullopt;
}

QVariant StatusNotifierClient::property(const StatusNotifierItemAddress& item, const char* name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get.setArguments({kItemInterface, QString::fromLatin1(name)});
    const QDBusMessage reply = bus_.get().call(get, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // The invalid QVariant given here turns into an empty path in menu().
        return {};
    }
    return reply.arguments().front().value<QDBusVariant>().variant();
}

std::optional<DbusMenuNode> StatusNotifierClient::menu(const StatusNotifierItemAddress& item) {
    const QVariant menuPath = property(item, "Menu");
    const QString path = menuPath.value<QDBusObjectPath>().path();
    if (path.isEmpty() || path == QStringLiteral("/NO_DBUSMENU")) {
        lastError_ = "the item names no menu (Menu = '" + path.toStdString() + "')";
        return std::nullopt;
    }
    QDBusMessage aboutToShow =
        QDBusMessage::createMethodCall(item.service, path, kMenuInterface, "AboutToShow");
    aboutToShow.setArguments({0});
    // This gives the application the chance to update its menu before the layout is read. The
    // reply is ignored, so an item that does not implement the call can still deliver its layout.
    bus_.get().call(aboutToShow, QDBus::Block, kCallTimeoutMs);

    QDBusMessage getLayout =
        QDBusMessage::createMethodCall(item.service, path, kMenuInterface, "GetLayout");
    // Row 0 is the root, depth -1 asks for all levels, and the empty list asks for all properties.
    getLayout.setArguments({0, -1, QStringList()});
    const QDBusMessage reply = bus_.get().call(getLayout, QDBus::Block, kCallTimeoutMs);
    // A good reply carries a revision number and then the root row, hence the two arguments and
    // at(1) below.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
        lastError_ =
            "GetLayout: " + (reply.errorName() + QStringLiteral(" ") + reply.errorMessage() +
                             QStringLiteral(" ") + reply.signature())
                                .toStdString();
        return std::nullopt;
    }
    return readNode(reply.arguments().at(1).value<QDBusArgument>());
}

std::optional<QString> StatusNotifierClient::click(const StatusNotifierItemAddress& item, int id) {
    const QString path = property(item, "Menu").value<QDBusObjectPath>().path();
    QDBusMessage event =
        QDBusMessage::createMethodCall(item.service, path, kMenuInterface, "Event");
    // The arguments are row, event name, event data and timestamp. The cast matters: D-Bus types
    // are strict, and a plain 0 would go out as a signed integer.
    event.setArguments({id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)),
                        static_cast<uint>(0)});
    const QDBusMessage reply = bus_.get().call(event, QDBus::Block, kCallTimeoutMs);
    // A timeout counts as well, since Qt reports it as an error message.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    }
    return std::nullopt;
}

std::optional<QString> StatusNotifierClient::callItem(const StatusNotifierItemAddress& item,
                                                      const char* method, int x, int y) {
    QDBusMessage call = QDBusMessage::createMethodCall(item.service, item.path, kItemInterface,
                                                       QString::fromLatin1(method));
    call.setArguments({x, y});
    const QDBusMessage reply = bus_.get().call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    }
    return std::nullopt;
}

}  // namespace clatterly::test
