#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>

namespace clatterly::test {

// Records one D-Bus signal of one sender as it arrives on a connection (through the Qt event
// loop of the thread that made the recorder).
class DbusSignalRecorder final : public QObject {
    Q_OBJECT

  public:
    DbusSignalRecorder(QDBusConnection connection, const QString& service, const QString& path,
                       const QString& interface, const QString& name);
    ~DbusSignalRecorder() override;

    bool isConnected() const { return connected_; }
    const QList<QDBusMessage>& received() const { return received_; }
    int count() const { return static_cast<int>(received_.size()); }

  private slots:
    void record(const QDBusMessage& message);

  private:
    QDBusConnection connection_;
    QString service_, path_, interface_, name_;
    bool connected_ = false;
    QList<QDBusMessage> received_;
};

}  // namespace clatterly::test
