/*
 * Runs a private bus daemon in its own temporary directory and points this process at it through
 * an environment variable. The constructor writes the configuration, starts the daemon and reads
 * its address; the destructor puts the variable back and clears up. Connections to the bus are
 * opened and closed separately, by address.
 */
#include "support/DbusSession.h"

#include "support/TempHome.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace clatterly::test {

namespace fs = std::filesystem;

namespace {

std::string configuration(const fs::path& directory) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
           (directory / "bus").string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" +
           (directory / "services").string() + R"(</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

DbusSession::DbusSession(Role role) : role_(role) {
    std::string pattern = (fs::temp_directory_path() / "clatterly-dbus-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    directory_ = pattern;
    fs::create_directories(directory_ / "services");
    writeFile(directory_ / "bus.conf", configuration(directory_));
    daemon_ = std::make_unique<Subprocess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--config-file=" + (directory_ / "bus.conf").string(), "--nofork",
        "--nopidfile", "--print-address=1"});
    // The newline marks the address as complete; cutting there drops whatever follows.
    if (daemon_->waitForOutput("\n", std::chrono::seconds(10))) {
        const std::string output = daemon_->output();
        address_ = output.substr(0, output.find('\n'));
    }
    // Without an address the environment stays as it was, and the destructor leaves it alone too.
    if (!running()) {
        return;
    }
    if (const char* value = std::getenv(variable())) {
        previous_ = value;
    }
    setenv(variable(), address_.c_str(), 1);
}

DbusSession::~DbusSession() {
    if (running()) {
        if (previous_) {
            setenv(variable(), previous_->c_str(), 1);
        } else {
            unsetenv(variable());
        }
    }
    // The daemon goes first, as its socket lives in the directory removed next.
    daemon_.reset();
    std::error_code error;
    fs::remove_all(directory_, error);
}

const char* DbusSession::variable() const {
    return role_ == Role::Session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
}

// Qt hands back the existing connection for a name already in use, so a counter makes each name
// new.
BusConnection::BusConnection(const std::string& address)
    : name_([] {
          static std::atomic<int> next{0};
          return QStringLiteral("clatterly-test-%1").arg(++next);
      }()),
      connection_(QDBusConnection::connectToBus(QString::fromStdString(address), name_)) {}

BusConnection::~BusConnection() {
    QDBusConnection::disconnectFromBus(name_);
}

}  // namespace clatterly::test
