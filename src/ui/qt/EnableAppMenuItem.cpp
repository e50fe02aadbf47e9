/*
 * Lays out a label that takes the spare width beside a switch of fixed size, and passes the
 * switch's clicks on to the action given at construction. The starting state goes in through
 * setOn, which does not run that action.
 */
#include "ui/qt/EnableAppMenuItem.h"

#include "ui/qt/ClatterlyToggle.h"
#include "ui/qt/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

namespace clatterly {

EnableAppMenuItem::EnableAppMenuItem(const QString& title, bool isOn,
                                     std::function<void(bool)> action, QWidget* parent)
    : QWidget(parent),
      toggle_(new ClatterlyToggle(this)),
      label_(makePlainLabel(title, this)),
      toggleAction_(std::move(action)) {
    setObjectName("enableAppMenuItem");
    toggle_->setObjectName("enableToggle");
    setMinimumSize(180, 24);

    QFont bold = label_->font();
    // Sizes are logical pixels, so the row looks the same at every screen density.
    bold.setPixelSize(13);
    bold.setBold(true);
    label_->setFont(bold);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    toggle_->setOn(isOn);
    // The callback holds the row weakly, so it does nothing once the row is gone. An empty action
    // is skipped too.
    QPointer<EnableAppMenuItem> row(this);
    toggle_->onChange = [row](bool on) {
        if (row && row->toggleAction_) {
            row->toggleAction_(on);
        }
    };

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 3, 12, 3);
    layout->setSpacing(12);
    layout->addWidget(label_, 1, Qt::AlignVCenter);
    layout->addWidget(toggle_, 0, Qt::AlignVCenter);
}

}  // namespace clatterly
