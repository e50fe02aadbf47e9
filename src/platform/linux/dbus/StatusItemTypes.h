#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace clatterly {

// The D-Bus structures of the StatusNotifierItem and com.canonical.dbusmenu interfaces, with
// their QtDBus marshalling. registerStatusItemTypes() makes them known to QtDBus; call it
// before the first object that uses them is exported.

// An icon image (iiay): width, height, then ARGB32 pixels in network byte order.
struct DbusIconPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using DbusIconPixmaps = QList<DbusIconPixmap>;

// A tool tip (sa(iiay)ss): icon name, icon images, title, text.
struct DbusToolTip {
    QString iconName;
    DbusIconPixmaps iconPixmaps;
    QString title;
    QString text;
};

// A menu item and, recursively, its children (ia{sv}av); each child travels in a variant.
struct DbusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<DbusMenuLayout> children;
};

// An item's properties (ia{sv}).
struct DbusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DbusMenuItemPropertiesList = QList<DbusMenuItemProperties>;

// The names of properties an item no longer has (ias).
struct DbusMenuItemKeys {
    int id = 0;
    QStringList names;
};
using DbusMenuItemKeysList = QList<DbusMenuItemKeys>;

// One event of an EventGroup call (isvu).
struct DbusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DbusMenuEventList = QList<DbusMenuEvent>;

void registerStatusItemTypes();

QDBusArgument& operator<<(QDBusArgument& argument, const DbusIconPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusIconPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const DbusToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusToolTip& toolTip);
QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuItemKeys& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuItemKeys& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuEvent& event);

}  // namespace clatterly

Q_DECLARE_METATYPE(clatterly::DbusIconPixmap)
Q_DECLARE_METATYPE(clatterly::DbusToolTip)
Q_DECLARE_METATYPE(clatterly::DbusMenuLayout)
Q_DECLARE_METATYPE(clatterly::DbusMenuItemProperties)
Q_DECLARE_METATYPE(clatterly::DbusMenuItemKeys)
Q_DECLARE_METATYPE(clatterly::DbusMenuEvent)
