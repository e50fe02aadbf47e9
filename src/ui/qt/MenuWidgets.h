#pragma once

#include "ui/MenuModel.h"

#include <QMenu>

#include <functional>

namespace clatterly {

class Dispatcher;
class MenuBarController;

// Turns the menu rows into a Qt menu. The drawn form puts the switch, the slider and the
// pitch buttons into the menu as widgets; the plain form is the one tray hosts show
// themselves over D-Bus (see PlainMenu), only ordinary items: a checkable switch and the
// volume and pitch as lists of choices.
class MenuWidgets {
  public:
    enum class Form { drawn, plain };

    // Fills `menu` (emptied first) from `model`. Chosen rows go to the controller.
    static void fill(QMenu& menu, const MenuModel& model, Form form, MenuBarController& controller,
                     Dispatcher& dispatcher);
};

}  // namespace clatterly
