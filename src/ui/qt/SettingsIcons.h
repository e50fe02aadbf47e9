#pragma once

#include "ui/SettingsPageModel.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace clatterly {

// The sidebar symbol of a tab: the icon theme's symbol where the theme has one, else a
// bundled drawing, in `color` on a 26 x 26 rounded square filled with `background`.
QIcon sidebarIcon(SettingsTab tab, const QColor& background, const QColor& color);

// A speaker with `waves` sound waves (0 to 3), 12 pixels high, for the volume row.
QPixmap speakerSymbol(int waves, const QColor& color, qreal devicePixelRatio);

}  // namespace clatterly
