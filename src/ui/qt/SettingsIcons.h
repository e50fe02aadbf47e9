#pragma once

#include "ui/SettingsPageModel.h"

#include <QColor>
#include <QIcon>

namespace clatterly {

// The sidebar symbol of a tab: the icon theme's symbol where the theme has one, else a
// bundled drawing, in `color` on a 26 x 26 rounded square filled with `background`.
QIcon sidebarIcon(SettingsTab tab, const QColor& background, const QColor& color);

}  // namespace clatterly
