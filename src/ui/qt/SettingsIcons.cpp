/*
 * Paints the sidebar icons and the volume row's speaker into transparent pixmaps. `sidebarIcon`
 * draws the background, then recolours the first theme icon found for the tab or falls back to a
 * drawn symbol; the sound tab's fallback and `speakerSymbol` share one speaker drawing. The
 * colours are baked into the pixmaps, so a change of palette needs new ones.
 */
#include "ui/qt/SettingsIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace clatterly {

namespace {

constexpr int iconSize = 26;

// A speaker with sound waves, in a square box.
void drawSpeaker(QPainter& painter, const QRectF& box, const QColor& color, int waves) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // One unit of the 16 x 16 grid on which the shape is laid out; a box 14 wide gives 0.875.
    const qreal s = box.width() / 16;
    QPainterPath speaker;
    speaker.moveTo(box.left() + 1 * s, box.top() + 6 * s);
    speaker.lineTo(box.left() + 4 * s, box.top() + 6 * s);
    speaker.lineTo(box.left() + 8 * s, box.top() + 2 * s);
    speaker.lineTo(box.left() + 8 * s, box.top() + 14 * s);
    speaker.lineTo(box.left() + 4 * s, box.top() + 10 * s);
    speaker.lineTo(box.left() + 1 * s, box.top() + 10 * s);
    speaker.closeSubpath();
    painter.drawPath(speaker);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 1.4 * s, Qt::SolidLine, Qt::RoundCap));
    for (int wave = 0; wave < waves; ++wave) {
        // The arcs share a centre on the front edge of the cone, with radii of 3, 5.5 and 8 units,
        // so a third wave ends at the right edge of the box.
        const qreal r = (3 + 2.5 * wave) * s;
        const QRectF arc(box.left() + 8 * s - r, box.center().y() - r, 2 * r, 2 * r);
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: from -45
        // over 90 degrees gives a quarter circle open to the left.
        painter.drawArc(arc, -45 * 16, 90 * 16);
    }
}

// The bundled symbols, drawn in a 16 x 16 box: a gear, a speaker, notes, the command sign
// and a hammer, from the shapes of DejaVu Sans (installed with Qt's fonts) or plain paths.
void drawFallbackSymbol(QPainter& painter, SettingsTab tab, const QRectF& box,
                        const QColor& color) {
    if (tab == SettingsTab::sound) {
        drawSpeaker(painter, box, color, 2);
        return;
    }
    // The gear serves each tab that has no case below.
    const char16_t* glyph = u"⚙";
    switch (tab) {
        case SettingsTab::soundpacks:
            glyph = u"♫";
            break;
        case SettingsTab::shortcuts:
            glyph = u"⌘";
            break;
        case SettingsTab::utilities:
            glyph = u"⚒";
            break;
        default:
            break;
    }
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(static_cast<int>(box.height()));
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, QString::fromUtf16(glyph));
}

QIcon themeIcon(SettingsTab tab) {
    for (const std::string& name : tabIconNames(tab)) {
        QIcon icon = QIcon::fromTheme(QString::fromStdString(name));
        // The first name the theme knows wins. If it knows none, the null icon returned at the end
        // tells the caller to draw the fallback.
        if (!icon.isNull()) {
            return icon;
        }
    }
    return {};
}

}  // namespace

QPixmap speakerSymbol(int waves, const QColor& color, qreal devicePixelRatio) {
    constexpr int size = 14;
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawSpeaker(painter, QRectF(0, 0, size, size), color, waves);
    return pixmap;
}

QIcon sidebarIcon(SettingsTab tab, const QColor& background, const QColor& color) {
    QIcon result;
    // Two pixmaps, 26 and 52 pixels wide, let QIcon pick a sharp one for normal and for
    // high-density screens.
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(QSize(iconSize, iconSize) * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(QRectF(0, 0, iconSize, iconSize), 6, 6);
        const QRectF box(5, 5, 16, 16);
        const QIcon themed = themeIcon(tab);
        if (!themed.isNull()) {
            // Theme symbols are monochrome shapes: recolour them to the row's colour.
            QPixmap symbol = themed.pixmap(QSize(16, 16), scale);
            QPainter tint(&symbol);
            // SourceIn keeps the transparency of the symbol and replaces its colour, so the fill
            // changes the shape's pixels and leaves the surroundings clear.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(symbol.rect(), color);
            tint.end();
            painter.drawPixmap(box.toRect(), symbol);
        } else {
            drawFallbackSymbol(painter, tab, box, color);
        }
        // Painting has to end before the pixmap is copied into the icon.
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

}  // namespace clatterly
