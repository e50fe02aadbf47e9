/*
 * Teaches QtDBus to write and read the tray and menu structures. Registration ties each type to
 * its pair of stream operators, and QtDBus derives the D-Bus signature from what the writing
 * operator streams. The order and types of the fields in each pair are therefore the wire format,
 * and both operators have to change together.
 */
#include "platform/linux/dbus/StatusItemTypes.h"

#include <QDBusMetaType>

namespace clatterly {

void registerStatusItemTypes() {
    // The static initializer runs once, even when several threads arrive together, so repeated
    // calls cost nothing. Lists are registered besides their elements because each is a meta type
    // of its own.
    static const bool registered = [] {
        qDBusRegisterMetaType<DbusIconPixmap>();
        qDBusRegisterMetaType<DbusIconPixmaps>();
        qDBusRegisterMetaType<DbusToolTip>();
        qDBusRegisterMetaType<DbusMenuLayout>();
        qDBusRegisterMetaType<DbusMenuItemProperties>();
        qDBusRegisterMetaType<DbusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DbusMenuItemKeys>();
        qDBusRegisterMetaType<DbusMenuItemKeysList>();
        qDBusRegisterMetaType<DbusMenuEvent>();
        qDBusRegisterMetaType<DbusMenuEventList>();
        return true;
    }();
    (void)registered;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusIconPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusIconPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusToolTip& toolTip) {
    argument.beginStructure();
    // The list of images is written through the operator for a single image, which gives the
    // nested a(iiay).
    argument << toolTip.iconName << toolTip.iconPixmaps << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.iconPixmaps >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

// Writes the whole subtree. A menu 0 with rows 1 and 2 becomes one structure with id 0 and an
// array of two variants, each holding a structure whose own array is empty.
QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuLayout& layout) {
    argument.beginStructure();
    argument << layout.id << layout.properties;
    // The element type is named up front so that an item without children still writes a correctly
    // typed empty array.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DbusMenuLayout& child : layout.children) {
        // A D-Bus signature cannot refer to itself, so each child is boxed in a variant;
        // marshalling that variant comes back to this operator for the next level.
        argument << QDBusVariant(QVariant::fromValue(child));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuLayout& layout) {
    argument.beginStructure();
    argument >> layout.id >> layout.properties;
    // Children are appended below, so a layout that already held some would otherwise keep them.
    layout.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DbusMenuLayout childLayout;
        // QtDBus leaves a structure inside a variant as an unread QDBusArgument; reading it here
        // recurses into the child's own children.
        qvariant_cast<QDBusArgument>(child.variant()) >> childLayout;
        layout.children.append(childLayout);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuItemKeys& item) {
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuItemKeys& item) {
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DbusMenuEvent& event) {
    argument.beginStructure();
    // data is a QDBusVariant and not a QVariant member, which keeps it a v on the wire whatever
    // value it holds.
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DbusMenuEvent& event) {
    argument.beginStructure();
    // Fields are taken in the order they were written; reading a field of another type would put
    // the rest of the structure out of step.
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

}  // namespace clatterly
