#pragma once

namespace clatterly::test {

// Makes sure this test process has a QCoreApplication (created once, on the calling
// thread, which must be the test's main thread). Qt's D-Bus and timers need one.
void ensureQtApplication();

// Runs the Qt events that are waiting, when this thread runs the Qt application.
void processQtEvents();

}  // namespace clatterly::test
