/*
 * Makes the one QApplication on the first call; later calls return at once.
 */
#include "WidgetApplication.h"

#include <QApplication>

#include <cstdlib>

namespace clatterly::test {

void ensureWidgetApplication() {
    if (QApplication::instance() != nullptr) {
        return;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static, because Qt refers to argc and argv for as long as the application lives.
    static int argc = 1;
    static char name[] = "test_widgets";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

}  // namespace clatterly::test
