/*
 * Draws the switch from one flag, isOn_, which both setOn and a left click change before asking
 * for a repaint. A click also calls onChange, while setOn stays silent, so code can set the state
 * without setting off its own handler.
 */
#include "ui/qt/ClatterlyToggle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace clatterly {

ClatterlyToggle::ClatterlyToggle(QWidget* parent) : QWidget(parent) {
    setFixedSize(36, 18);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ClatterlyToggle::setOn(bool on) {
    isOn_ = on;
    update();
}

void ClatterlyToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal trackY = (height() - trackH) * 0.5;

    // A yellow-green track when on, a light grey one when off.
    const QColor track =
        isOn_ ? QColor::fromRgbF(0.8f, 1.0f, 0.0f) : QColor::fromRgbF(0.78f, 0.78f, 0.78f);
    QPainterPath trackPath;
    trackPath.addRoundedRect(QRectF(2, trackY, trackW, trackH), trackH / 2.0, trackH / 2.0);
    painter.fillPath(trackPath, track);

    // The knob keeps 2 pixels from either end of the track, which spans 2 to 34. Off puts its left
    // edge at 4, on at 2 + 32 - 14 - 2 = 18.
    const qreal knobX = isOn_ ? (2 + trackW) - dotW - 2 : 4;
    const QRectF knob(knobX, trackY + 2, dotW, dotW);
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor::fromRgbF(0.4f, 0.4f, 0.4f, 0.3f), 0.5));
    painter.drawEllipse(knob);
}

void ClatterlyToggle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    isOn_ = !isOn_;
    update();
    if (onChange) {
        onChange(isOn_);
    }
}

}  // namespace clatterly
