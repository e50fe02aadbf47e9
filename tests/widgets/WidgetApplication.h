#pragma once

namespace clatterly::test {

// Makes sure this test process has a QApplication for widgets, on the offscreen platform
// unless QT_QPA_PLATFORM names another. Call on the test's main thread.
void ensureWidgetApplication();

}  // namespace clatterly::test
