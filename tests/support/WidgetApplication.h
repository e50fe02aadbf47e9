#pragma once

namespace clatterly::test {

// Makes sure this test process has a QApplication for widgets, on Qt's offscreen platform
// unless QT_QPA_PLATFORM names another. Call it before anything creates a plain
// QCoreApplication (ensureQtApplication then finds this one).
void ensureWidgetApplication();

}  // namespace clatterly::test
