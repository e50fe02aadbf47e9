#pragma once

#include "platform/linux/dbus/DbusMenuExporter.h"
#include "platform/linux/dbus/StatusNotifierItem.h"
#include "ui/MenuModel.h"
#include "ui/PlainMenu.h"
#include "ui/qt/MenuWidgets.h"

#include <QDBusConnection>

#include <functional>
#include <map>
#include <memory>

namespace clatterly {

class MenuBarController;
class StatusIconArtwork;

// The tray icon for StatusNotifierItem hosts: the item with the keycap as a symbolic icon
// (another name and the faded drawing while Clatterly is off) and, in the plain form, the
// menu exported over D-Bus, which the host opens on a primary click too. Menu rows keep
// their D-Bus ids across rebuilds. Main thread only.
class StatusNotifierTray {
  public:
    // The icon names; the package installs both in the hicolor theme.
    static constexpr const char* iconName = CLATTERLY_APP_ID "-symbolic";
    static constexpr const char* offIconName = CLATTERLY_APP_ID "-off-symbolic";

    StatusNotifierTray(QDBusConnection connection, MenuWidgets::Form form,
                       const StatusIconArtwork& artwork, MenuBarController& controller);
    ~StatusNotifierTray();

    StatusNotifierTray(const StatusNotifierTray&) = delete;
    StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

    // Puts the item (and the menu) on the bus; see StatusNotifierItem::start.
    bool start();

    StatusNotifierItem& item() { return item_; }
    // The exported menu; null in the drawn form, whose menu Clatterly opens itself.
    DbusMenuExporter* menuExporter() { return exporter_.get(); }

    void setIconAlpha(double alpha);
    // Exports the rows (plain form only).
    void showMenu(const MenuModel& model);

  private:
    std::vector<DbusMenuRow> rowsOf(const PlainMenu& entries);
    void clicked(int id);

    const StatusIconArtwork& artwork_;
    MenuBarController& controller_;
    StatusNotifierItem item_;
    std::unique_ptr<DbusMenuExporter> exporter_;
    PlainMenuIds ids_;
    // What the rows of the exported menu do, by id.
    std::map<int, std::function<void()>> handlers_;
};

}  // namespace clatterly
