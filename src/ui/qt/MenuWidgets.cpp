#include "ui/qt/MenuWidgets.h"

#include "ui/MenuBarController.h"
#include "ui/qt/EnableAppMenuItem.h"
#include "ui/qt/PitchVariationButtonRow.h"
#include "ui/qt/PlainText.h"
#include "ui/qt/VolumeSliderMenuItem.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QWidgetAction>

#include <cmath>

namespace clatterly {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Menu titles name packs, brands and authors: shown as they are, with no mnemonic.
QString menuText(const std::string& text) {
    return plainMenuText(qt(text));
}

// A small circled "i" drawn in the text colour, so it needs no symbol font.
QPixmap infoMark(const QColor& color, int size, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.0));
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const qreal middle = size / 2.0;
    painter.drawEllipse(QPointF(middle, size * 0.3), 0.8, 0.8);
    painter.drawRoundedRect(QRectF(middle - 0.65, size * 0.43, 1.3, size * 0.34), 0.5, 0.5);
    return pixmap;
}

// A greyed section title. A title with an explanation carries an info mark and shows the
// explanation as its tool tip.
QWidgetAction* makeSectionHeader(QMenu& menu, const MenuItem& item) {
    auto* row = new QWidget;
    row->setObjectName("sectionHeader");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 2, 8, 2);
    layout->setSpacing(4);
    auto* label = makePlainLabel(qt(item.title), row);
    label->setObjectName("sectionHeaderTitle");
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
    if (!item.toolTip.empty()) {
        auto* mark = new QLabel(row);
        mark->setObjectName("sectionHeaderInfo");
        mark->setPixmap(infoMark(label->palette().color(QPalette::PlaceholderText), 11,
                                 row->devicePixelRatioF()));
        layout->addWidget(mark);
        row->setToolTip(plainToolTip(qt(item.toolTip)));
    }
    layout->addStretch(1);
    row->setMinimumWidth(160);
    auto* action = new QWidgetAction(&menu);
    action->setDefaultWidget(row);
    action->setEnabled(false);
    return action;
}

// A tray host draws only ordinary items: there the section title is a greyed-out one.
QAction* makePlainSectionHeader(QMenu& menu, const MenuItem& item) {
    auto* action = new QAction(menuText(item.title), &menu);
    action->setEnabled(false);
    action->setToolTip(plainToolTip(qt(item.toolTip)));
    return action;
}

QAction* makeAction(QMenu& menu, const MenuItem& item, MenuBarController& controller) {
    auto* action = new QAction(menuText(item.title), &menu);
    action->setEnabled(item.isEnabled);
    action->setCheckable(item.isCheckable);
    action->setChecked(item.isOn);
    if (item.isBold) {
        QFont font = action->font();
        font.setBold(true);
        action->setFont(font);
    }
    if (!item.shortcut.empty()) {
        action->setShortcut(QKeySequence(qt(item.shortcut)));
        action->setShortcutVisibleInContextMenu(true);
    }
    if (item.action != MenuAction::none) {
        QObject::connect(action, &QAction::triggered, action,
                         [&controller, item, action = QPointer<QAction>(action)] {
                             const std::optional<bool> state = controller.activate(item);
                             // The check mark shows the new state at once.
                             if (action && state) {
                                 action->setChecked(*state);
                             }
                         });
    }
    return action;
}

void addPlainVolumeChoices(QMenu& menu, const MenuItem& item, MenuBarController& controller) {
    auto* group = new QActionGroup(&menu);
    const int current = static_cast<int>(std::lround(item.volume * 100));
    const int nearest =
        static_cast<int>(std::lround(current / double(MenuWidgets::volumeChoiceStep))) *
        MenuWidgets::volumeChoiceStep;
    for (int percent = 0; percent <= 100; percent += MenuWidgets::volumeChoiceStep) {
        auto* action = menu.addAction(QString("%1 %").arg(percent));
        action->setCheckable(true);
        action->setChecked(percent == nearest);
        group->addAction(action);
        QObject::connect(action, &QAction::triggered, action,
                         [&controller, percent] { controller.changeVolume(percent / 100.0); });
    }
}

void addPlainPitchChoices(QMenu& menu, const MenuItem& item, MenuBarController& controller) {
    auto* group = new QActionGroup(&menu);
    for (float value : item.pitchValues) {
        auto* action = menu.addAction("± " + PitchVariationButton::label(value));
        action->setCheckable(true);
        action->setChecked(value == item.pitchVariation);
        group->addAction(action);
        QObject::connect(action, &QAction::triggered, action,
                         [&controller, value] { controller.selectPitchVariation(value); });
    }
}

void fillItems(QMenu& menu, const MenuModel& model, MenuWidgets::Form form,
               MenuBarController& controller, Dispatcher& dispatcher) {
    using Form = MenuWidgets::Form;
    // In the plain form the volume and pitch headers become the titles of their submenus.
    const MenuItem* pendingHeader = nullptr;
    for (const MenuItem& item : model) {
        if (form == Form::plain && pendingHeader != nullptr &&
            item.kind != MenuItem::Kind::volumeRow && item.kind != MenuItem::Kind::pitchRow) {
            menu.addAction(makePlainSectionHeader(menu, *pendingHeader));
            pendingHeader = nullptr;
        }
        switch (item.kind) {
            case MenuItem::Kind::enableRow:
                if (form == Form::drawn) {
                    auto* action = new QWidgetAction(&menu);
                    action->setDefaultWidget(new EnableAppMenuItem(
                        qt(item.title), item.isOn,
                        [&controller, item](bool) { controller.activate(item); }));
                    menu.addAction(action);
                } else {
                    MenuItem checkable = item;
                    checkable.isCheckable = true;
                    auto* action = makeAction(menu, checkable, controller);
                    QFont font = action->font();
                    font.setBold(true);
                    action->setFont(font);
                    menu.addAction(action);
                }
                break;
            case MenuItem::Kind::separator:
                menu.addSeparator();
                break;
            case MenuItem::Kind::header:
                if (form == Form::plain) {
                    pendingHeader = &item;
                } else {
                    menu.addAction(makeSectionHeader(menu, item));
                }
                break;
            case MenuItem::Kind::volumeRow:
                if (form == Form::drawn) {
                    auto* action = new QWidgetAction(&menu);
                    action->setDefaultWidget(new VolumeSliderMenuItem(
                        item.volume,
                        [&controller](double value) { controller.changeVolume(value); },
                        MenuBarController::volumeStep));
                    menu.addAction(action);
                } else {
                    QMenu* choices =
                        menu.addMenu(pendingHeader != nullptr ? menuText(pendingHeader->title)
                                                              : QString("Volume"));
                    addPlainVolumeChoices(*choices, item, controller);
                }
                pendingHeader = nullptr;
                break;
            case MenuItem::Kind::pitchRow:
                if (form == Form::drawn) {
                    auto* action = new QWidgetAction(&menu);
                    action->setDefaultWidget(new PitchVariationButtonRow(
                        item.pitchValues, item.pitchVariation, nullptr,
                        [&controller](float value) { controller.selectPitchVariation(value); },
                        dispatcher));
                    menu.addAction(action);
                } else {
                    QMenu* choices =
                        menu.addMenu(pendingHeader != nullptr ? menuText(pendingHeader->title)
                                                              : QString("Pitch"));
                    if (pendingHeader != nullptr) {
                        choices->setToolTip(plainToolTip(qt(pendingHeader->toolTip)));
                    }
                    addPlainPitchChoices(*choices, item, controller);
                }
                pendingHeader = nullptr;
                break;
            case MenuItem::Kind::action:
                if (!item.submenu.empty()) {
                    QMenu* submenu = menu.addMenu(menuText(item.title));
                    if (item.isBold) {
                        QFont font = submenu->menuAction()->font();
                        font.setBold(true);
                        submenu->menuAction()->setFont(font);
                    }
                    fillItems(*submenu, item.submenu, form, controller, dispatcher);
                } else {
                    menu.addAction(makeAction(menu, item, controller));
                }
                break;
        }
    }
    if (pendingHeader != nullptr) {
        menu.addAction(makePlainSectionHeader(menu, *pendingHeader));
    }
}

}  // namespace

void MenuWidgets::fill(QMenu& menu, const MenuModel& model, Form form,
                       MenuBarController& controller, Dispatcher& dispatcher) {
    // Actions and submenus belong to the menu; clearing deletes them, and widget rows go
    // with deleteLater, so a row whose own click started this rebuild survives its handler.
    for (QAction* action : menu.actions()) {
        menu.removeAction(action);
        if (QMenu* submenu = action->menu()) {
            submenu->deleteLater();
        }
        action->deleteLater();
    }
    fillItems(menu, model, form, controller, dispatcher);
}

}  // namespace clatterly
