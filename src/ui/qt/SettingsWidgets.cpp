/*
 * Draws and assembles the parts the settings pages are built from: an on/off switch painted by
 * hand, titled boxes of rows, two kinds of flat button, and the scrolling column that stacks the
 * boxes. A page empties the column, fills a box row by row, adds the box and closes the column
 * with a stretch. Widgets are often made without a parent and gain one when a layout takes them,
 * so ownership runs from column to box to row to control.
 */
#include "ui/qt/SettingsWidgets.h"

#include "ui/qt/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace clatterly {

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Strong focus takes both Tab and a click, so the switch can be worked from the keyboard;
    // paintEvent draws a ring while it has focus.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchButton::sizeHint() const {
    return {34, 20};
}

// Everything is derived from the widget's rectangle. At 34 by 20 the track is 32 by 18, starting
// at (1, 1), and the knob is 14 wide; its left edge is at 1 + 2 = 3 when off and at 33 - 2 - 14 =
// 17 when on.
void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor on = palette().color(QPalette::Highlight);
    const QColor off = palette().color(QPalette::Mid);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on : off);
    // The opacity stays set on the painter, so it fades the knob as well as the track.
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(on.darker(130), 1));
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    }
}

SettingsSection::SettingsSection(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The header is a widget with its own layout so that setTrailing can add to it later. The
    // stretch after the title pushes such a widget to the right edge.
    header_ = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setContentsMargins(6, 20, 0, 6);
    title_ = makePlainLabel(title, header_);
    QFont font = title_->font();
    font.setBold(true);
    title_->setFont(font);
    headerLayout->addWidget(title_);
    headerLayout->addStretch();
    layout->addWidget(header_);

    auto* box = new QFrame(this);
    // The style sheet selects by this name. Labels are QFrames too, so a rule for plain QFrame
    // would give every label in the box its own tinted, rounded background.
    box->setObjectName("sectionBox");
    box->setStyleSheet(
        "QFrame#sectionBox { background: rgba(128, 128, 128, 22); border-radius: 10px; }");
    rows_ = new QVBoxLayout(box);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    layout->addWidget(box);
}

void SettingsSection::setTrailing(QWidget* widget) {
    // The cast holds because the constructor gives header_ a QHBoxLayout. Repeated calls line
    // widgets up from left to right.
    static_cast<QHBoxLayout*>(header_->layout())->addWidget(widget);
}

void SettingsSection::addRow(const QString& name, const QString& title, const QString& subtitle,
                             QWidget* control, bool isLast) {
    // The row has no parent until rows_ takes it below; the control likewise becomes the row's
    // child and is deleted with it. A null control leaves a row of text only.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(12);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // Titles and subtitles name packs, devices and files: plain text, never markup.
    auto* titleLabel = makePlainLabel(title, row);
    titleLabel->setObjectName(name + "Title");
    titleLabel->setWordWrap(true);
    // A title 90 pixels wide gets a minimum of 90 and stays on one line; one of 260 gets 150 and
    // may wrap.
    if (control != nullptr) {
        // In a narrow window the control gives way before a short title breaks into pieces.
        titleLabel->setMinimumWidth(
            std::min(titleLabel->fontMetrics().horizontalAdvance(title), 150));
    }
    texts->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        auto* subtitleLabel = makePlainLabel(subtitle, row);
        subtitleLabel->setObjectName(name + "Subtitle");
        subtitleLabel->setWordWrap(true);
        QFont small = subtitleLabel->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        subtitleLabel->setFont(small);
        subtitleLabel->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(subtitleLabel);
    }
    layout->addLayout(texts, 1);
    if (control != nullptr) {
        // A name or accessible name the caller has already set is kept; only empty ones are filled
        // in.
        if (control->objectName().isEmpty()) {
            control->setObjectName(name);
        }
        // Screen readers announce the control by its row's title.
        if (control->accessibleName().isEmpty()) {
            control->setAccessibleName(title);
        }
        // Beside a subtitle the control sits level with the title; without one it is centred on
        // the row.
        layout->addWidget(control, 0, subtitle.isEmpty() ? Qt::AlignVCenter : Qt::AlignTop);
    }
    rows_->addWidget(row);

    if (!isLast) {
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet("color: rgba(128, 128, 128, 60);");
        auto* holder = new QHBoxLayout;
        holder->setContentsMargins(10, 0, 10, 0);
        holder->addWidget(divider);
        rows_->addLayout(holder);
    }
}

QAbstractButton* makeOpenButton(const QString& openTitle, std::function<void()> action,
                                QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(openTitle + QStringLiteral(" ↗"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setForegroundRole(QPalette::PlaceholderText);
    // The button is the connection's context and the connection holds the action, so the action
    // lives as long as the button. It must not be empty, since calling an empty std::function
    // throws.
    QObject::connect(button, &QToolButton::clicked, button,
                     [action = std::move(action)] { action(); });
    return button;
}

QAbstractButton* makeGlyphButton(const QString& glyph, const QString& toolTip,
                                 std::function<void()> action, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(glyph);
    button->setToolTip(plainToolTip(toolTip));
    // Without this name a screen reader would have only the glyph to read.
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    button->setFont(font);
    QObject::connect(button, &QToolButton::clicked, button,
                     [action = std::move(action)] { action(); });
    return button;
}

SettingsPageBody::SettingsPageBody(QWidget* parent) : QScrollArea(parent) {
    // The content follows the width of the viewport, so long texts wrap instead of running out of
    // sight, as there is no horizontal scroll bar.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget;
    layout_ = new QVBoxLayout(content_);
    layout_->setContentsMargins(20, 0, 20, 20);
    layout_->setSpacing(0);
    setWidget(content_);
}

void SettingsPageBody::clearSections() {
    // Taking the item out first makes it ours to delete. The stretch from finishSections has no
    // widget, and deleting null does nothing. Widgets go at once rather than later, so a page's
    // QPointers to them are null before it builds new ones.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        // Rebuilds run from queued calls, never inside a handler of these widgets.
        delete item->widget();
        delete item;
    }
}

void SettingsPageBody::addSection(QWidget* section) {
    layout_->addWidget(section);
}

void SettingsPageBody::addHeader(QWidget* header) {
    layout_->addWidget(header);
}

// Call it after the last section: the stretch takes the spare height, which keeps short pages at
// the top.
void SettingsPageBody::finishSections() {
    layout_->addStretch(1);
}

}  // namespace clatterly
