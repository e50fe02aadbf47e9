/*
 * Builds the contents of a QMenu from the rows of a menu model, in one of two forms. `fill`
 * empties the menu, then either has the model turned into plain entries and adds those as ordinary
 * actions, or walks the rows itself and puts in widgets for the switch, the slider and the pitch
 * buttons. Both walks call themselves for submenus. The handlers of the drawn form hold the
 * controller by reference, and the pitch row gets the dispatcher the same way, so both objects
 * must outlive the menu's contents.
 */
#include "ui/qt/MenuWidgets.h"

#include "ui/MenuBarController.h"
#include "ui/PlainMenu.h"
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
    // The pixmap has `size` times the ratio in device pixels, while the painter works in logical
    // units: size 11 at ratio 2 gives 22 x 22 pixels, and the coordinates below still run from 0
    // to 11.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.0));
    // Half a unit of inset keeps the outline, 1 wide, inside the pixmap: at size 11 the circle
    // spans 0.5 to 10.5 and its stroke 0 to 11.
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const qreal middle = size / 2.0;
    // At size 11 the dot covers about 2.5 to 4.1 from the top and the stem below it 4.7 to 8.5,
    // which leaves a gap between the two.
    painter.drawEllipse(QPointF(middle, size * 0.3), 0.8, 0.8);
    painter.drawRoundedRect(QRectF(middle - 0.65, size * 0.43, 1.3, size * 0.34), 0.5, 0.5);
    return pixmap;
}

// A greyed section title. A title with an explanation carries an info mark and shows the
// explanation as its tool tip.
QWidgetAction* makeSectionHeader(QMenu& menu, const MenuItem& item) {
    // Made without a parent: `setDefaultWidget` below hands the row to the action, and the menu
    // owns the action.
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
    // A title is no choice, so its action must not be triggered or picked with the keyboard.
    action->setEnabled(false);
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
        // The handler keeps its own copy of the row, because the model is only borrowed during the
        // fill. Activating a row may get the menu rebuilt and this action deleted, so the action
        // is held in a QPointer and checked afterwards.
        QObject::connect(action, &QAction::triggered, action,
                         [&controller, item, action = QPointer<QAction>(action)] {
                             // Qt has already toggled a checkable action when `triggered` arrives.
                             // A returned state overrides that toggle; without one the mark stays
                             // as Qt left it.
                             const std::optional<bool> state = controller.activate(item);
                             // The check mark shows the new state at once.
                             if (action && state) {
                                 action->setChecked(*state);
                             }
                         });
    }
    return action;
}

// The plain form: ordinary items only, as a tray host shows them.
void fillPlain(QMenu& menu, const PlainMenu& entries) {
    // One group per menu level, made at the first radio entry. The radio entries of one level
    // exclude each other, even across separators, and those of another submenu are not affected.
    QActionGroup* group = nullptr;
    for (const PlainMenuEntry& entry : entries) {
        if (entry.kind == PlainMenuEntry::Kind::separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if (!entry.children.empty()) {
            QMenu* submenu = menu.addMenu(menuText(entry.label));
            fillPlain(*submenu, entry.children);
            // The submenu's own action stands for the entry, so the enabled and checked states
            // below apply to both cases alike.
            action = submenu->menuAction();
        } else {
            action = menu.addAction(menuText(entry.label));
        }
        action->setEnabled(entry.isEnabled);
        action->setCheckable(entry.toggle != PlainMenuEntry::Toggle::none);
        action->setChecked(entry.isOn);
        if (entry.toggle == PlainMenuEntry::Toggle::radio) {
            if (group == nullptr) {
                group = new QActionGroup(&menu);
            }
            group->addAction(action);
        }
        // An entry without a callback stays unconnected; calling an empty std::function on a click
        // would throw.
        if (entry.activate) {
            QObject::connect(action, &QAction::triggered, action, entry.activate);
        }
    }
}

// The drawn form: the switch, the slider and the pitch buttons as widgets.
void fillItems(QMenu& menu, const MenuModel& model, MenuBarController& controller,
               Dispatcher& dispatcher) {
    for (const MenuItem& item : model) {
        switch (item.kind) {
            case MenuItem::Kind::enableRow: {
                auto* action = new QWidgetAction(&menu);
                // The bool argument is ignored: the controller gets a copy of the row and acts on
                // that, as with ordinary rows.
                action->setDefaultWidget(new EnableAppMenuItem(
                    qt(item.title), item.isOn,
                    [&controller, item](bool) { controller.activate(item); }));
                menu.addAction(action);
                break;
            }
            case MenuItem::Kind::separator:
                menu.addSeparator();
                break;
            case MenuItem::Kind::header:
                menu.addAction(makeSectionHeader(menu, item));
                break;
            case MenuItem::Kind::volumeRow: {
                auto* action = new QWidgetAction(&menu);
                action->setDefaultWidget(new VolumeSliderMenuItem(
                    item.volume, [&controller](double value) { controller.changeVolume(value); },
                    MenuBarController::volumeStep));
                menu.addAction(action);
                break;
            }
            case MenuItem::Kind::pitchRow: {
                auto* action = new QWidgetAction(&menu);
                // The first callback is left null and the choice goes through the second; the row
                // skips a callback that is not set. The parent is null as well, since the action
                // takes over the widget.
                action->setDefaultWidget(new PitchVariationButtonRow(
                    item.pitchValues, item.pitchVariation, nullptr,
                    [&controller](float value) { controller.selectPitchVariation(value); },
                    dispatcher, nullptr, controller.language()));
                menu.addAction(action);
                break;
            }
            case MenuItem::Kind::action:
                // A row with children takes only its title and boldness from the model. It opens
                // the submenu and has no handler of its own.
                if (!item.submenu.empty()) {
                    QMenu* submenu = menu.addMenu(menuText(item.title));
                    if (item.isBold) {
                        QFont font = submenu->menuAction()->font();
                        font.setBold(true);
                        submenu->menuAction()->setFont(font);
                    }
                    fillItems(*submenu, item.submenu, controller, dispatcher);
                } else {
                    menu.addAction(makeAction(menu, item, controller));
                }
                break;
        }
    }
}

}  // namespace

void MenuWidgets::fill(QMenu& menu, const MenuModel& model, Form form,
                       MenuBarController& controller, Dispatcher& dispatcher) {
    // Actions and submenus belong to the menu; clearing deletes them, and widget rows go
    // with deleteLater, so a row whose own click started this rebuild survives its handler.
    for (QAction* action : menu.actions()) {
        // `actions()` returns a copy of the list, so removing entries inside the loop is fine. The
        // removal takes effect at once while the deletions wait for the event loop, so the new
        // rows never stand beside old ones.
        menu.removeAction(action);
        if (QMenu* submenu = action->menu()) {
            submenu->deleteLater();
        }
        action->deleteLater();
    }
    if (form == Form::plain) {
        fillPlain(menu, makePlainMenu(model, controller));
    } else {
        fillItems(menu, model, controller, dispatcher);
    }
}

}  // namespace clatterly
