#pragma once

#include "support/Subprocess.h"

#include <QDBusConnection>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace clatterly::test {

// A private dbus-daemon for one test, started from a temporary configuration and stopped
// by its process id. Its address is exported to this process (and so to the programs it
// starts) as DBUS_SESSION_BUS_ADDRESS, or DBUS_SYSTEM_BUS_ADDRESS for a system-bus
// stand-in; the previous value comes back afterwards.
class DbusSession {
  public:
    enum class Role { Session, System };

    explicit DbusSession(Role role = Role::Session);
    ~DbusSession();
    DbusSession(const DbusSession&) = delete;
    DbusSession& operator=(const DbusSession&) = delete;

    bool running() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    const char* variable() const;
    // Where .service files make names activatable: the bus starts their program when a
    // message that allows it is sent to such a name.
    std::filesystem::path serviceDirectory() const { return directory_ / "services"; }

  private:
    Role role_;
    std::filesystem::path directory_;
    std::unique_ptr<Subprocess> daemon_;
    std::string address_;
    std::optional<std::string> previous_;
};

// One private connection of this process to a bus, closed when it goes away. Each has its
// own unique name, so a test can play a client and several services at once. Needs the Qt
// application (ensureQtApplication).
class BusConnection {
  public:
    explicit BusConnection(const std::string& address);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    QDBusConnection& get() { return connection_; }
    bool isConnected() const { return connection_.isConnected(); }

  private:
    QString name_;
    QDBusConnection connection_;
};

}  // namespace clatterly::test
