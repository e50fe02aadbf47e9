#include "support/WidgetApplication.h"

#include <QApplication>

#include <cstdlib>
#include <stdexcept>

namespace clatterly::test {

void ensureWidgetApplication() {
    if (QCoreApplication::instance() != nullptr) {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
            throw std::logic_error("a QCoreApplication exists already; widgets need QApplication");
        }
        return;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "clatterly-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing the GUI down among the other static objects at exit crashes
    // in Qt's own clean-up routines.
    static QApplication* application = new QApplication(argc, argv);
    application->setQuitOnLastWindowClosed(false);
}

}  // namespace clatterly::test
