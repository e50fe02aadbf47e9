/*
 * Publishes a tray icon and, in the plain form, its menu over D-Bus. showMenu() turns a menu model
 * into rows with ids and records the action of each row that has one in handlers_; a click comes
 * back from the host as an id and is looked up there. When the host is about to open the menu, the
 * controller is asked to rebuild it. The artwork and controller are held by reference and must
 * outlive the tray.
 */
#include "ui/qt/StatusNotifierTray.h"

#include "base/AppPaths.h"
#include "ui/MenuBarController.h"
#include "ui/qt/StatusIconArtwork.h"

#include <QIcon>
#include <QImage>
#include <QtEndian>

namespace clatterly {

namespace {

// The drawn icon at the sizes panels use, as ARGB32 in network byte order.
DbusIconPixmaps pixmapsOf(const QIcon& icon) {
    DbusIconPixmaps pixmaps;
    if (icon.isNull()) {
        return pixmaps;
    }
    for (int size : {16, 22, 24, 32, 48, 64}) {
        const QImage image =
            icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        // The size is read from the image, as QIcon may return a pixmap of another size than
        // requested.
        DbusIconPixmap pixmap{.width = image.width(), .height = image.height()};
        // Four bytes per pixel: a 22 by 22 image takes 1936 bytes.
        pixmap.argb.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<uchar*>(pixmap.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, out += 4) {
                // The pixel 0x80FF0000 is written as the bytes 80 FF 00 00, whatever the byte
                // order of the machine.
                qToBigEndian<quint32>(line[x], out);
            }
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}

StatusNotifierItem::Look lookFor(const StatusIconArtwork& artwork, double alpha) {
    // The threshold only selects the icon name; the pixmaps are drawn with the exact alpha.
    const bool isOn = alpha >= MenuBarController::enabledIconAlpha;
    return {
        .iconName = QString::fromLatin1(isOn ? StatusNotifierTray::iconName
                                             : StatusNotifierTray::offIconName),
        // Found there when Clatterly runs from its build folder, not installed.
        .iconThemePath = QString::fromStdString((AppPaths::resourceDirectory() / "icons").string()),
        .iconPixmaps = pixmapsOf(artwork.icon(alpha)),
        .title = QStringLiteral(CLATTERLY_APP_NAME),
        .toolTipTitle = QStringLiteral(CLATTERLY_APP_NAME),
    };
}

DbusMenuRow::Toggle toggleOf(PlainMenuEntry::Toggle toggle) {
    switch (toggle) {
        case PlainMenuEntry::Toggle::checkmark:
            return DbusMenuRow::Toggle::checkmark;
        case PlainMenuEntry::Toggle::radio:
            return DbusMenuRow::Toggle::radio;
        case PlainMenuEntry::Toggle::none:
            break;
    }
    return DbusMenuRow::Toggle::none;
}

}  // namespace

StatusNotifierTray::StatusNotifierTray(QDBusConnection connection, MenuWidgets::Form form,
                                       const StatusIconArtwork& artwork,
                                       MenuBarController& controller)
    : artwork_(artwork),
      controller_(controller),
      item_(connection, QStringLiteral("clatterly"),
            lookFor(artwork, MenuBarController::enabledIconAlpha)) {
    // In any other form exporter_ stays null, and showMenu() then returns early.
    if (form == MenuWidgets::Form::plain) {
        exporter_ = std::make_unique<DbusMenuExporter>(connection);
        exporter_->onClicked = [this](int id) { clicked(id); };
        // What the host opens is current, as the drawn menu is when it opens.
        exporter_->onAboutToShow = [this] { controller_.rebuildMenu(); };
        // The item is given a menu path only if the export succeeded.
        if (exporter_->isExported()) {
            item_.setMenu(exporter_->path(), true);
        }
    }
}

StatusNotifierTray::~StatusNotifierTray() = default;

bool StatusNotifierTray::start() {
    return item_.start();
}

void StatusNotifierTray::setIconAlpha(double alpha) {
    item_.setLook(lookFor(artwork_, alpha));
}

void StatusNotifierTray::showMenu(const MenuModel& model) {
    if (!exporter_) {
        return;
    }
    // Emptied before rowsOf() fills it again, so that rows no longer in the menu leave no action
    // behind.
    handlers_.clear();
    exporter_->setRows(rowsOf(makePlainMenu(model, controller_)));
}

// Converts entries depth first and, as a side effect, fills handlers_. Submenu rows enter the same
// flat map, so ids must be unique across the whole menu; they come from the entry's key through
// ids_, which is kept between rebuilds.
std::vector<DbusMenuRow> StatusNotifierTray::rowsOf(const PlainMenu& entries) {
    std::vector<DbusMenuRow> rows;
    for (const PlainMenuEntry& entry : entries) {
        DbusMenuRow row{
            .id = ids_.idFor(entry.key),
            .type = entry.kind == PlainMenuEntry::Kind::separator ? DbusMenuRow::Type::separator
                                                                  : DbusMenuRow::Type::standard,
            .label = entry.label,
            .isEnabled = entry.isEnabled,
            .toggle = toggleOf(entry.toggle),
            .isOn = entry.isOn,
            .children = rowsOf(entry.children),
        };
        // Entries without an action get no handler, and clicked() ignores their ids.
        if (entry.activate) {
            handlers_[row.id] = entry.activate;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void StatusNotifierTray::clicked(int id) {
    // The host may send an id whose row has since gone, so a miss is a normal case.
    const auto found = handlers_.find(id);
    if (found == handlers_.end()) {
        return;
    }
    // A copy: the handler may rebuild the menu, which replaces the handlers.
    const std::function<void()> handler = found->second;
    handler();
}

}  // namespace clatterly
