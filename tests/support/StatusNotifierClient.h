#pragma once

#include "support/DbusSession.h"

#include <QString>
#include <QVariantMap>

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace clatterly::test {

// One row of an exported menu (com.canonical.dbusmenu), with its rows below.
struct DbusMenuNode {
    int id = 0;
    QVariantMap properties;
    std::vector<DbusMenuNode> children;

    // The label without the access-key marks ("_").
    QString label() const;
    bool isSeparator() const;
    bool enabled() const;
    // 1 checked, 0 unchecked, -1 neither.
    int toggleState() const;

    // The first row, at any depth, whose label is `label`.
    const DbusMenuNode* find(const QString& label) const;
    // The labels of the rows right below, separators as "-".
    QStringList childLabels() const;
};

// Where a tray item lives on the bus.
struct StatusNotifierItemAddress {
    QString service;
    QString path;
};

// What a tray host sees of status notifier items on a session bus: the watcher's list, an
// item's properties and its menu, and the calls a host makes when the user clicks. Needs the
// Qt application (ensureQtApplication).
class StatusNotifierClient {
  public:
    explicit StatusNotifierClient(const std::string& busAddress);

    bool isConnected() { return bus_.isConnected(); }
    QDBusConnection& connection() { return bus_.get(); }

    bool watcherRuns();
    // The items the watcher lists.
    std::vector<StatusNotifierItemAddress> registeredItems();
    // The registered item whose bus connection belongs to this process.
    std::optional<StatusNotifierItemAddress> itemOf(pid_t pid);

    QVariant property(const StatusNotifierItemAddress& item, const char* name);
    // The item's whole menu (AboutToShow first, as a host does before it shows the menu);
    // nothing when the item has no menu or does not answer.
    std::optional<DbusMenuNode> menu(const StatusNotifierItemAddress& item);
    // A click on a row; an error text when the call failed.
    std::optional<QString> click(const StatusNotifierItemAddress& item, int id);
    // Activate / SecondaryActivate / ContextMenu at a point; an error text when it failed.
    std::optional<QString> callItem(const StatusNotifierItemAddress& item, const char* method,
                                    int x = 0, int y = 0);

    // Why the last menu() found no menu.
    const std::string& lastError() const { return lastError_; }

  private:
    BusConnection bus_;
    std::string lastError_;
};

}  // namespace clatterly::test
