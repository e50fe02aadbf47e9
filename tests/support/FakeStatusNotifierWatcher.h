#pragma once

#include "support/DbusSession.h"

#include <QDBusVirtualObject>
#include <QStringList>

namespace clatterly::test {

// The smallest org.kde.StatusNotifierWatcher: it says a tray host is registered, so Qt
// puts the tray icon on D-Bus, and records the items that register with it.
class FakeStatusNotifierWatcher final : public QDBusVirtualObject {
  public:
    explicit FakeStatusNotifierWatcher(const std::string& address);
    ~FakeStatusNotifierWatcher() override;

    bool registered() const { return registered_; }
    const QStringList& items() const { return items_; }
    QDBusConnection& connection() { return bus_.get(); }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  private:
    BusConnection bus_;
    bool registered_ = false;
    QStringList items_;
};

}  // namespace clatterly::test
