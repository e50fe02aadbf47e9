/*
 * Creates a process-wide QCoreApplication on demand and pumps its events, which does nothing
 * before it exists or on another thread.
 */
#include "support/QtApplication.h"

#include <QCoreApplication>
#include <QThread>

namespace clatterly::test {

void ensureQtApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does;
    // locals would dangle.
    static int argc = 1;
    static char name[] = "clatterly-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

void processQtEvents() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application != nullptr && QThread::currentThread() == application->thread()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace clatterly::test
