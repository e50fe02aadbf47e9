/*
 * Publishes a tree of menu rows on D-Bus through the com.canonical.dbusmenu interface. setRows
 * replaces the tree, raises revision_ and announces the new layout; the adaptor's slots then
 * answer the menu host from the exporter's current rows. In the other direction, clicks and the
 * notice that the menu is about to open reach the program through onClicked and onAboutToShow. Id
 * 0 stands for the menu's root, which is not a row itself and is handled apart from the lookups.
 */
#include "platform/linux/dbus/DbusMenuExporter.h"

#include "platform/linux/dbus/StatusItemTypes.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>

namespace clatterly {

namespace {

const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

// Menu labels mark their access key with an underscore; a literal one is doubled.
QString label(const std::string& text) {
    // "my_pack" becomes "my__pack" and is shown with a single underscore.
    return QString::fromStdString(text).replace('_', QStringLiteral("__"));
}

// Sends just what departs from the protocol's defaults: an enabled row has no "enabled" entry, and
// a row without a toggle has no toggle entries. A separator returns early, without a label.
QVariantMap propertiesOf(const DbusMenuRow& row) {
    QVariantMap properties;
    if (row.type == DbusMenuRow::Type::separator) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    properties.insert(QStringLiteral("label"), label(row.label));
    if (!row.isEnabled) {
        properties.insert(QStringLiteral("enabled"), false);
    }
    if (row.toggle != DbusMenuRow::Toggle::none) {
        properties.insert(QStringLiteral("toggle-type"), row.toggle == DbusMenuRow::Toggle::radio
                                                             ? QStringLiteral("radio")
                                                             : QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), row.isOn ? 1 : 0);
    }
    if (!row.children.empty()) {
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    }
    return properties;
}

// Takes the map by value because it erases from its own copy. An empty list of names asks for all
// properties.
QVariantMap filtered(QVariantMap properties, const QStringList& names) {
    if (names.isEmpty()) {
        return properties;
    }
    for (auto it = properties.begin(); it != properties.end();) {
        // erase returns the following iterator, so the loop never advances one that has become
        // invalid.
        it = names.contains(it.key()) ? std::next(it) : properties.erase(it);
    }
    return properties;
}

DbusMenuLayout layoutOf(int id, const QVariantMap& properties,
                        const std::vector<DbusMenuRow>& children, int depth,
                        const QStringList& names) {
    DbusMenuLayout layout{.id = id, .properties = filtered(properties, names)};
    // Depth 0 stops at this item and 1 adds its direct children. The protocol's -1 counts further
    // down and never meets 0, so it yields the whole subtree.
    if (depth != 0) {
        for (const DbusMenuRow& child : children) {
            layout.children.append(
                layoutOf(child.id, propertiesOf(child), child.children, depth - 1, names));
        }
    }
    return layout;
}

// Searches depth first and returns the first match. The pointer leads into the given rows, so it
// is good only until they are replaced.
const DbusMenuRow* findIn(const std::vector<DbusMenuRow>& rows, int id) {
    for (const DbusMenuRow& row : rows) {
        if (row.id == id) {
            return &row;
        }
        if (const DbusMenuRow* found = findIn(row.children, id)) {
            return found;
        }
    }
    return nullptr;
}

// Flattens the tree with each parent ahead of its children. The pointers refer to the rows passed
// in, which must outlive the list.
void collect(const std::vector<DbusMenuRow>& rows, std::vector<const DbusMenuRow*>& all) {
    for (const DbusMenuRow& row : rows) {
        all.push_back(&row);
        collect(row.children, all);
    }
}

}  // namespace

// The com.canonical.dbusmenu interface itself; its public slots are the D-Bus methods. Their
// own types are named with their namespace, as QtDBus finds them by that name.
class DbusMenuAdaptor final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

  public:
    explicit DbusMenuAdaptor(DbusMenuExporter& exporter) : exporter_(exporter) {}

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // Parent 0 tells the host that the layout changed from the root down.
    void announceLayout(uint revision) { emit LayoutUpdated(revision, 0); }

  public slots:
    // The reply holds the returned revision first and then `layout`, as QtDBus sends non-const
    // reference parameters as further output values.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   clatterly::DbusMenuLayout& layout) {
        if (parentId == 0) {
            // The root has no row to take properties from, so its one property is made up here: it
            // opens as a submenu.
            layout = layoutOf(0, {{QStringLiteral("children-display"), QStringLiteral("submenu")}},
                              exporter_.rows_, recursionDepth, propertyNames);
        } else if (const DbusMenuRow* row = exporter_.find(parentId)) {
            layout =
                layoutOf(row->id, propertiesOf(*row), row->children, recursionDepth, propertyNames);
        } else {
            // Once an error reply is sent, QtDBus ignores the slot's return value and outputs, so
            // falling through to the return is harmless.
            unknown(parentId);
        }
        return exporter_.revision_;
    }

    clatterly::DbusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                             const QStringList& propertyNames) {
        std::vector<const DbusMenuRow*> rows;
        // No ids means every row of the tree. Ids that match no row are left out of the answer
        // without an error.
        if (ids.isEmpty()) {
            collect(exporter_.rows_, rows);
        }
        for (int id : ids) {
            if (const DbusMenuRow* row = exporter_.find(id)) {
                rows.push_back(row);
            }
        }
        clatterly::DbusMenuItemPropertiesList answer;
        for (const DbusMenuRow* row : rows) {
            answer.append({row->id, filtered(propertiesOf(*row), propertyNames)});
        }
        return answer;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        const DbusMenuRow* row = exporter_.find(id);
        // An unknown id gives an empty map, so it ends in the same error as a missing property.
        const QVariantMap properties = row != nullptr ? propertiesOf(*row) : QVariantMap();
        if (!properties.contains(name)) {
            sendErrorReply(kInvalidArgs,
                           QStringLiteral("menu item %1 has no property '%2'").arg(id).arg(name));
            return {};
        }
        return QDBusVariant(properties.value(name));
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        // Id 0 is let through because the root is valid though find does not know it.
        if (id != 0 && exporter_.find(id) == nullptr) {
            unknown(id);
            return;
        }
        handle(id, eventId);
    }

    QList<int> EventGroup(const clatterly::DbusMenuEventList& events) {
        QList<int> unknownIds;
        for (const DbusMenuEvent& event : events) {
            if (event.id != 0 && exporter_.find(event.id) == nullptr) {
                unknownIds.append(event.id);
            } else {
                handle(event.id, event.eventId);
            }
        }
        // A partly known group succeeds and returns the unknown ids: with 3 events and 1 unknown
        // id, two are handled and one is listed. The error is for a group in which no item was
        // found; an empty group is no error.
        if (!events.isEmpty() && unknownIds.size() == events.size()) {
            sendErrorReply(kInvalidArgs, QStringLiteral("none of the menu items exists"));
        }
        return unknownIds;
    }

    bool AboutToShow(int id) {
        // Rows below the root are not refreshed on their own, so a known submenu answers that no
        // update is needed.
        if (id != 0) {
            if (exporter_.find(id) == nullptr) {
                unknown(id);
            }
            return false;
        }
        // The callback may call setRows, which raises the revision only if the rows differ.
        // Comparing before and after tells the host whether it must fetch the layout again.
        const unsigned before = exporter_.revision_;
        if (exporter_.onAboutToShow) {
            exporter_.onAboutToShow();
        }
        return exporter_.revision_ != before;
    }

    // `idErrors` is the second output value of the reply. Unknown ids are gathered there, so one
    // of them does not fail the whole group.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        QList<int> updatesNeeded;
        for (int id : ids) {
            if (id == 0) {
                const unsigned before = exporter_.revision_;
                if (exporter_.onAboutToShow) {
                    exporter_.onAboutToShow();
                }
                if (exporter_.revision_ != before) {
                    updatesNeeded.append(0);
                }
            } else if (exporter_.find(id) == nullptr) {
                idErrors.append(id);
            }
        }
        return updatesNeeded;
    }

  signals:
    void ItemsPropertiesUpdated(const clatterly::DbusMenuItemPropertiesList& updatedProps,
                                const clatterly::DbusMenuItemKeysList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

  private:
    // Sends the error but does not end the calling slot, which has to return by itself.
    void unknown(int id) {
        sendErrorReply(kInvalidArgs, QStringLiteral("there is no menu item %1").arg(id));
    }

    // The click is handled once the call is answered: it may open a window or quit.
    void handle(int id, const QString& eventId) {
        // Other events, such as hovering or opening, are accepted and ignored.
        if (eventId != QStringLiteral("clicked") || id == 0) {
            return;
        }
        // Captures the id and not the row's address, which setRows could invalidate before the
        // queued call runs. With `this` as context, Qt drops the call if the adaptor is destroyed
        // first.
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                // A rebuild in between may have removed the row.
                if (exporter_.find(id) != nullptr && exporter_.onClicked) {
                    exporter_.onClicked(id);
                }
            },
            Qt::QueuedConnection);
    }

    DbusMenuExporter& exporter_;
};

DbusMenuExporter::DbusMenuExporter(QDBusConnection connection, const QString& path)
    : connection_(std::move(connection)),
      path_(path),
      adaptor_(std::make_unique<DbusMenuAdaptor>(*this)) {
    // The custom types must be known to QtDBus before the object is exported, as the slots use
    // them as arguments and results.
    registerStatusItemTypes();
    // Stays false without a connection or if registering fails, for example because the path is
    // taken.
    exported_ = connection_.isConnected() &&
                connection_.registerObject(path_, adaptor_.get(),
                                           QDBusConnection::ExportAllSlots |
                                               QDBusConnection::ExportAllSignals |
                                               QDBusConnection::ExportAllProperties);
}

DbusMenuExporter::~DbusMenuExporter() {
    // Unregisters only what this object registered, so another object at the same path is left
    // alone. The adaptor still exists at this point, as members are destroyed after the body.
    if (exported_) {
        connection_.unregisterObject(path_);
    }
}

void DbusMenuExporter::setRows(std::vector<DbusMenuRow> rows) {
    // Equal rows leave the revision alone and send no signal, so callers may set the rows as often
    // as they like without making the host reload.
    if (rows == rows_) {
        return;
    }
    rows_ = std::move(rows);
    ++revision_;
    // Comes last, so that a host that asks in response gets the new rows and revision.
    adaptor_->announceLayout(revision_);
}

const DbusMenuRow* DbusMenuExporter::find(int id) const {
    return findIn(rows_, id);
}

}  // namespace clatterly

#include "DbusMenuExporter.moc"
