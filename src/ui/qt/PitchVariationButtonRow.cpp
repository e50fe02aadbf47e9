/*
 * Draws a row of small pitch buttons and takes each click through a timed press and cool-down. A
 * left-button release calls `fire`, which marks the button pressed and queues a delayed call; that
 * call runs the callback and queues a second one to end the cool-down. The flags set on the way
 * decide size, opacity and hover in `paintEvent`, so their changes are followed by `update`. The
 * selection is fixed at construction, so showing another one takes a new row. The dispatcher is
 * held by reference and must outlive the buttons.
 */
#include "ui/qt/PitchVariationButtonRow.h"

#include "base/Dispatcher.h"
#include "ui/LocalizedNumbers.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace clatterly {

PitchVariationButton::PitchVariationButton(float value, bool isSelected,
                                           std::function<void()> onSelect, Dispatcher& dispatcher,
                                           QWidget* parent, AppLanguage language)
    : QWidget(parent),
      value_(value),
      label_(label(value, language)),
      isSelected_(isSelected),
      onSelect_(std::move(onSelect)),
      dispatcher_(dispatcher) {
    // The object name takes the label in the default language, so it does not vary with the
    // interface: 2.5 gives "pitchButton2.5" even where the button shows "2,5".
    setObjectName("pitchButton" + label(value));
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QString PitchVariationButton::label(float value, AppLanguage language) {
    return QString::fromStdString(pitchVariationText(value, language));
}

double PitchVariationButton::scale() const {
    // The press wins over the hover, as the pointer is usually still on the button: 28 wide
    // shrinks to about 26 instead of growing to 29.4.
    if (isPressed_) {
        return 0.93;
    }
    if (isHovered_ && !isCoolingDown_) {
        return 1.05;
    }
    return 1.0;
}

void PitchVariationButton::setHover(bool hovered) {
    // The selected button and a cooling one show no hover.
    isHovered_ = !isSelected_ && !isCoolingDown_ && hovered;
    update();
}

void PitchVariationButton::enterEvent(QEnterEvent*) {
    setHover(true);
}

void PitchVariationButton::leaveEvent(QEvent*) {
    setHover(false);
}

void PitchVariationButton::mousePressEvent(QMouseEvent* event) {
    // Accepting the press makes the release come here; the menu must not close on it.
    event->accept();
}

void PitchVariationButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    fire();
}

void PitchVariationButton::fire() {
    if (isCoolingDown_) {
        return;
    }
    isPressed_ = true;
    update();
    // The menu may be rebuilt (and this button deleted) before the delays end.
    QPointer<PitchVariationButton> self(this);
    // Counted from the release: the callback runs at 0.1 s, and clicks count again at 0.4 s.
    dispatcher_.asyncMainAfter(pressDuration, [self] {
        if (!self) {
            return;
        }
        self->isPressed_ = false;
        self->isCoolingDown_ = true;
        // Not restored when the cool-down ends: a pointer resting on the button has to leave and
        // come back before the hover shows again.
        self->isHovered_ = false;
        self->update();
        if (self->onSelect_) {
            self->onSelect_();
        }
        // The callback may have deleted the button, so the pointer is checked again before a
        // member is touched.
        if (!self) {
            return;
        }
        self->dispatcher_.asyncMainAfter(coolDownDuration, [self] {
            if (self) {
                self->isCoolingDown_ = false;
                self->update();
            }
        });
    });
}

void PitchVariationButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity());

    const QPointF center = QRectF(rect()).center();
    // Moving the origin to the centre and back makes the button grow and shrink evenly on all
    // sides; scaling alone would pull it towards the top left corner.
    painter.translate(center);
    painter.scale(scale(), scale());
    painter.translate(-center);

    const QColor accent = palette().color(QPalette::Highlight);
    const auto withAlpha = [](QColor color, double alpha) {
        color.setAlphaF(static_cast<float>(alpha));
        return color;
    };
    // Inset so that the border and the hover enlargement stay inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // In a 28 x 20 widget the box is 25 x 17. With its 1.5 border and the hover scale of 1.05 it
    // takes about 27.8 x 19.4, which still fits.
    QPainterPath shape;
    shape.addRoundedRect(box, 5, 5);

    if (isHovered_) {
        // A soft glow stands in for the shadow.
        for (int ring = 3; ring >= 1; --ring) {
            QPainterPath glow;
            glow.addRoundedRect(box.adjusted(-ring * 0.5, -ring * 0.5, ring * 0.5, ring * 0.5),
                                5 + ring * 0.5, 5 + ring * 0.5);
            painter.fillPath(glow, withAlpha(accent, 0.07));
        }
    }
    painter.fillPath(shape,
                     isSelected_ ? withAlpha(accent, 0.8) : withAlpha(QColor(128, 128, 128), 0.2));
    QColor border = Qt::transparent;
    if (isSelected_) {
        border = withAlpha(accent, 0.6);
    } else if (isHovered_) {
        border = withAlpha(accent, 0.2);
    }
    // A button neither selected nor hovered keeps the transparent colour and gets no outline.
    if (border.alpha() > 0) {
        QPen pen(border, 1.5);
        pen.setMiterLimit(10);
        painter.strokePath(shape, pen);
    }

    QFont font = this->font();
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(palette().color(isSelected_ ? QPalette::HighlightedText : QPalette::Text));
    painter.drawText(box, Qt::AlignCenter, label_);
}

PitchVariationButtonRow::PitchVariationButtonRow(std::vector<float> values, float selected,
                                                 std::function<void(float)> select,
                                                 std::function<void(float)> onSelect,
                                                 Dispatcher& dispatcher, QWidget* parent,
                                                 AppLanguage language)
    : QWidget(parent) {
    setObjectName("pitchVariationButtonRow");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(4);
    layout->addStretch(1);
    for (float value : values) {
        // The comparison is exact, so a selected value missing from `values` leaves the whole row
        // unselected.
        auto* button = new PitchVariationButton(
            value, selected == value,
            [value, select, onSelect] {
                if (select) {
                    select(value);
                }
                if (onSelect) {
                    onSelect(value);
                }
            },
            dispatcher, this, language);
        // These pointers only give access; the buttons are children of the row and are deleted
        // with it.
        buttons_.push_back(button);
        layout->addWidget(button, 0, Qt::AlignVCenter);
    }
    layout->addStretch(1);
    setMinimumSize(180, 26);
}

}  // namespace clatterly
