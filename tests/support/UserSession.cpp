/*
 * Sets up what a desktop login would give a user: private folders, one or two D-Bus daemons and a
 * clean environment, and starts programs in it. When the test runs as root, the programs run as an
 * ordinary test user, whom TestUser::get() finds or creates once; otherwise they run as the
 * current user. The constructor has to hand the folders over before it starts the buses, whose
 * addresses then become part of environment() for programs started later. Problems in setting up
 * the user or a bus end up in error_.
 */
#include "support/UserSession.h"

#include "support/TempHome.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace clatterly::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultUser = "clatterly-test";

// Leaves user untouched when the name is unknown. The entry lies in memory that the next lookup
// may overwrite, so its ids are copied at once.
bool lookUp(const std::string& name, TestUser& user) {
    const passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr) {
        return false;
    }
    user.name = name;
    user.uid = entry->pw_uid;
    user.gid = entry->pw_gid;
    return true;
}

TestUser findTestUser() {
    TestUser user;
    // Only root can change to another user. Here switches is left alone, and start() and
    // handOver() go by it.
    if (::geteuid() != 0) {
        const passwd* self = ::getpwuid(::geteuid());
        user.name = self != nullptr ? self->pw_name : std::to_string(::geteuid());
        user.uid = ::geteuid();
        user.gid = ::getegid();
        return user;
    }
    const char* chosen = std::getenv("CLATTERLY_TEST_USER");
    // A variable that is set but empty counts as not set.
    const std::string name = chosen != nullptr && chosen[0] != '\0' ? chosen : kDefaultUser;
    user.switches = true;
    if (lookUp(name, user)) {
        return user;
    }
    // Only the default user is created on demand. A user named in the variable must exist already,
    // so a misspelt name ends as an error instead of a new account.
    if (chosen == nullptr || chosen[0] == '\0') {
        runCommand({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                    "/nonexistent", "--shell", "/usr/sbin/nologin", name});
    }
    // The second lookup decides, not the exit status of useradd, so an account that appeared in
    // the meantime is accepted too.
    if (!lookUp(name, user)) {
        user.error = "no test user '" + name + "' (useradd failed?)";
    } else if (user.uid == 0) {
        // Switching to uid 0 would leave the programs running as root.
        user.error = "the test user '" + name + "' is root";
    }
    return user;
}

// Both buses get this text and differ only in the socket path, so the one named "system" is a
// private daemon with the same open policy.
std::string busConfiguration(const fs::path& socket) {
    // Every user may connect: the test itself (root) reads and calls what the programs of
    // the session put on the bus.
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
           socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

const TestUser& TestUser::get() {
    static std::once_flag once;
    static TestUser user;
    // The lookup and a possible useradd happen once per process, also with several threads; later
    // changes to CLATTERLY_TEST_USER have no effect.
    std::call_once(once, [] { user = findTestUser(); });
    return user;
}

UserSession::UserSession(bool withSystemBus) : user_(TestUser::get()) {
    if (!user_.error.empty()) {
        error_ = user_.error;
        return;
    }
    // Not under TMPDIR: a test's own temporary home is private to root.
    std::string pattern = "/tmp/clatterly-desktop-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = "mkdtemp failed";
        return;
    }
    root_ = pattern;
    for (const char* folder : {"home", "config", "data", "cache", "tmp", "scratch", "bus"}) {
        fs::create_directories(root_ / folder);
    }
    fs::create_directories(runtimeDir());
    fs::permissions(runtimeDir(), fs::perms::owner_all);
    writeFile(root_ / "bus" / "session.conf", busConfiguration(root_ / "bus" / "session"));
    writeFile(root_ / "bus" / "system.conf", busConfiguration(root_ / "bus" / "system"));
    // Comes after the folders and files are made, since it changes the owner of what exists at
    // this moment.
    handOver(root_);
    // mkdtemp creates the folder with mode 0700; this makes it 0755, so other users can enter and
    // read but not write.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);

    sessionBus_ = startBus("session");
    if (withSystemBus && error_.empty()) {
        systemBus_ = startBus("system");
    }
}

UserSession::~UserSession() {
    // The daemons end before the folder with their sockets and configurations is deleted. A bus
    // that was not started has no daemon.
    for (Bus* bus : {&systemBus_, &sessionBus_}) {
        if (bus->daemon) {
            endProcess(*bus->daemon);
        }
    }
    // Empty when the constructor gave up before making the folder, and then there is nothing to
    // delete.
    if (!root_.empty()) {
        std::error_code error;
        fs::remove_all(root_, error);
    }
}

UserSession::Bus UserSession::startBus(const std::string& name) {
    Bus bus;
    bus.daemon =
        start({"dbus-daemon", "--config-file=" + (root_ / "bus" / (name + ".conf")).string(),
               "--nofork", "--nopidfile", "--print-address=1"});
    // The daemon prints its address as one line, so the line break shows that the address is
    // complete. On failure the address stays empty and environment() leaves the variable out.
    if (bus.daemon->waitForOutput("\n", std::chrono::seconds(20))) {
        const std::string output = bus.daemon->output();
        bus.address = output.substr(0, output.find('\n'));
    } else {
        error_ = "the " + name + " bus did not start: " + bus.daemon->errors();
    }
    return bus;
}

std::map<std::string, std::string> UserSession::environment() const {
    std::map<std::string, std::string> environment = {
        {"HOME", homeDir().string()},
        {"USER", user_.name},
        {"LOGNAME", user_.name},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"XDG_RUNTIME_DIR", runtimeDir().string()},
        {"TMPDIR", (root_ / "tmp").string()},
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        // No accessibility bus is started; GTK and Qt need not look for one.
        {"NO_AT_BRIDGE", "1"},
        {"QT_ACCESSIBILITY", "0"},
    };
    if (!sessionBus_.address.empty()) {
        environment["DBUS_SESSION_BUS_ADDRESS"] = sessionBus_.address;
    }
    if (!systemBus_.address.empty()) {
        environment["DBUS_SYSTEM_BUS_ADDRESS"] = systemBus_.address;
    }
    // start() clears the inherited environment, so the sanitizer settings have to be carried over
    // by name.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            environment[name] = value;
        }
    }
    return environment;
}

// Builds one command line: setpriv if the user changes, then env -i with the variables, then the
// program. Both tools replace themselves with what they start, so the process id stays that of the
// program and signals reach it.
std::unique_ptr<Subprocess> UserSession::start(
    const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra) const {
    std::vector<std::string> command;
    if (user_.switches) {
        // Root's extra groups are dropped along with its ids, and the kernel is asked to kill the
        // program when its parent ends, so a crashed test leaves none behind.
        command = {"/usr/bin/setpriv",
                   "--reuid=" + std::to_string(user_.uid),
                   "--regid=" + std::to_string(user_.gid),
                   "--clear-groups",
                   "--pdeathsig=KILL",
                   "--"};
    }
    // A clean environment: only what a desktop login of the user would have.
    command.push_back("/usr/bin/env");
    command.push_back("-i");
    std::map<std::string, std::string> environment = this->environment();
    // An extra entry replaces a default of the same name, because the map holds a name once.
    for (const auto& [name, value] : extra) {
        environment[name] = value;
    }
    for (const auto& [name, value] : environment) {
        command.push_back(name + "=" + value);
    }
    command.insert(command.end(), argv.begin(), argv.end());
    return std::make_unique<Subprocess>(command);
}

CommandResult UserSession::run(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& extra,
                               std::chrono::milliseconds timeout) const {
    auto process = start(argv, extra);
    CommandResult result;
    // -1 stands for a timeout; the program is then killed when process goes out of scope. The
    // output holds all of standard output followed by all of standard error, not the order in
    // which they were written.
    result.status = process->wait(timeout).value_or(-1);
    result.output = process->output() + process->errors();
    return result;
}

void UserSession::handOver(const fs::path& path) const {
    if (!user_.switches) {
        return;
    }
    // A file left to root makes the desktop fail later for no clear reason: say which.
    const auto give = [&](const fs::path& file) {
        // lchown changes a symbolic link itself and not its target, which may lie outside the
        // session.
        if (::lchown(file.c_str(), user_.uid, user_.gid) != 0) {
            std::fprintf(stderr, "cannot hand %s over to the test user: %s\n", file.c_str(),
                         std::strerror(errno));
        }
    };
    std::error_code error;
    give(path);
    // symlink_status does not follow links either, so a link to a folder is handed over alone and
    // the files behind it keep their owner.
    if (!fs::is_directory(fs::symlink_status(path, error))) {
        return;
    }
    for (const auto& entry : fs::recursive_directory_iterator(path, error)) {
        give(entry.path());
    }
}

// Asks with SIGTERM first and returns the exit status if the process ends in time. An empty result
// means that SIGKILL was sent; the second wait is there to reap the process.
std::optional<int> endProcess(Subprocess& process, std::chrono::milliseconds timeout) {
    process.signal(SIGTERM);
    if (auto status = process.wait(timeout)) {
        return status;
    }
    process.signal(SIGKILL);
    process.wait(std::chrono::seconds(10));
    return std::nullopt;
}

}  // namespace clatterly::test
