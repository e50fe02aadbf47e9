/*
 * Subscribes to one D-Bus signal for the recorder's lifetime and keeps the messages in the order
 * they arrive.
 */
#include "support/DbusSignalRecorder.h"

namespace clatterly::test {

DbusSignalRecorder::DbusSignalRecorder(QDBusConnection connection, const QString& service,
                                       const QString& path, const QString& interface,
                                       const QString& name)
    : connection_(std::move(connection)),
      service_(service),
      path_(path),
      interface_(interface),
      name_(name) {
    // SLOT finds record by its text at run time, so a changed name or signature makes connect
    // fail; the result tells the destructor whether to disconnect.
    connected_ =
        connection_.connect(service_, path_, interface_, name_, this, SLOT(record(QDBusMessage)));
}

DbusSignalRecorder::~DbusSignalRecorder() {
    if (connected_) {
        connection_.disconnect(service_, path_, interface_, name_, this,
                               SLOT(record(QDBusMessage)));
    }
}

void DbusSignalRecorder::record(const QDBusMessage& message) {
    received_.append(message);
}

}  // namespace clatterly::test
