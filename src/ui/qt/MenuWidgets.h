#pragma once

#include "ui/MenuModel.h"

#include <QMenu>

#include <functional>

namespace clatterly {

class Dispatcher;
class MenuBarController;

// Turns the menu rows into a Qt menu. The drawn form puts the switch, the slider and the
// pitch buttons into the menu as widgets; the plain form (for tray hosts that show the
// menu themselves over D-Bus) uses only ordinary items: a checkable switch and the volume
// and pitch as lists of choices.
class MenuWidgets {
  public:
    enum class Form { drawn, plain };

    // Fills `menu` (emptied first) from `model`. Chosen rows go to the controller.
    static void fill(QMenu& menu, const MenuModel& model, Form form, MenuBarController& controller,
                     Dispatcher& dispatcher);

    // The volume choices of the plain form, in percent.
    static constexpr int volumeChoiceStep = 10;
};

}  // namespace clatterly
