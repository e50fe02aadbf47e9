#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace clatterly {

class DbusMenuAdaptor;

// One row of a menu that a tray host shows itself.
struct DbusMenuRow {
    enum class Type { standard, separator };
    enum class Toggle { none, checkmark, radio };

    // Unique in the menu and greater than 0 (0 is the menu itself).
    int id = 0;
    Type type = Type::standard;
    std::string label;
    bool isEnabled = true;
    Toggle toggle = Toggle::none;
    bool isOn = false;
    std::vector<DbusMenuRow> children;

    bool operator==(const DbusMenuRow&) const = default;
};

// A menu exported over D-Bus as com.canonical.dbusmenu, the menu protocol of
// StatusNotifierItem hosts (KDE Plasma, GNOME's AppIndicator extension, waybar and others).
// The host reads the rows (GetLayout) and shows them; a chosen row comes back as an Event.
// New rows are announced with one LayoutUpdated signal, and only when anything the host
// shows changed. Lives on the main thread; the handlers run there, after the host's call
// has been answered, so a handler that opens a window or quits holds up no host.
class DbusMenuExporter {
  public:
    static constexpr const char* defaultPath = "/MenuBar";

    DbusMenuExporter(QDBusConnection connection, const QString& path = defaultPath);
    ~DbusMenuExporter();

    DbusMenuExporter(const DbusMenuExporter&) = delete;
    DbusMenuExporter& operator=(const DbusMenuExporter&) = delete;

    // False when the object could not be put on the bus (no bus, or the path is taken).
    bool isExported() const { return exported_; }
    const QString& path() const { return path_; }

    void setRows(std::vector<DbusMenuRow> rows);
    const std::vector<DbusMenuRow>& rows() const { return rows_; }
    // Counts the layouts the host was told about.
    unsigned revision() const { return revision_; }

    // A host chose the row with this id (an Event "clicked" on a row that exists).
    std::function<void(int id)> onClicked;
    // A host is about to show the menu: the rows may be replaced before it reads them.
    std::function<void()> onAboutToShow;

  private:
    friend class DbusMenuAdaptor;

    const DbusMenuRow* find(int id) const;

    QDBusConnection connection_;
    QString path_;
    std::unique_ptr<DbusMenuAdaptor> adaptor_;
    bool exported_ = false;
    std::vector<DbusMenuRow> rows_;
    unsigned revision_ = 1;
};

}  // namespace clatterly
