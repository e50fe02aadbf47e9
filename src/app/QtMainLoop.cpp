/*
 * Runs tasks on the Qt application object's event loop; without that object they are dropped.
 */
#include "app/QtMainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace clatterly {

void QtMainLoop::post(Task task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;  // the loop is gone: the process is exiting
    }
    // Queued even when called on the main thread, so the task does not run inside post().
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

bool QtMainLoop::isCurrentThread() const {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace clatterly
