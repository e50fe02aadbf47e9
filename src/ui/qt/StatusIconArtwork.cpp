/*
 * Renders an SVG file into an icon with several sizes at a chosen opacity. The constructor parses
 * the file once to test it, and icon() loads it again on each call.
 */
#include "ui/qt/StatusIconArtwork.h"

#include "base/AppPaths.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace clatterly {

StatusIconArtwork::StatusIconArtwork(std::filesystem::path file) : file_(std::move(file)) {
    valid_ = QSvgRenderer(QString::fromStdString(file_.string())).isValid();
}

std::filesystem::path StatusIconArtwork::defaultFile() {
    return AppPaths::resourceDirectory() / "MenuBarIcon.svg";
}

QIcon StatusIconArtwork::icon(double alpha) const {
    QIcon icon;
    if (!valid_) {
        return icon;
    }
    QSvgRenderer renderer(QString::fromStdString(file_.string()));
    for (int size : {16, 20, 22, 24, 32, 48, 64}) {
        QPixmap artwork(size, size);
        // A new QPixmap has undefined content, so it is cleared before drawing.
        artwork.fill(Qt::transparent);
        QPainter painter(&artwork);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        // The whole drawing fades as one: overlapping shapes must not add up.
        QPixmap faded(size, size);
        faded.fill(Qt::transparent);
        painter.begin(&faded);
        // At alpha 0.5, two overlapping opaque shapes stay at 0.5; faded one by one they would
        // reach 0.75.
        painter.setOpacity(alpha);
        painter.drawPixmap(0, 0, artwork);
        painter.end();
        icon.addPixmap(faded);
    }
    return icon;
}

}  // namespace clatterly
