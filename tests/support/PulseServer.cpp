/*
 * Runs a private PulseAudio or PipeWire sound server with null sinks for tests, with its sockets,
 * state and log in a temporary folder. The constructor points this process's environment at the
 * server, starts the daemons and sets the default sink; the destructor undoes this. `processes_`
 * lists the running daemons in start order, while `sinks_` and `defaultSink_` remember what a
 * restart must bring back. Control goes through the pactl program, run as a child with its output
 * captured, and startup steps poll until a condition holds or a daemon dies.
 */
#include "support/PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace clatterly::test {

namespace fs = std::filesystem;

namespace {

// How long the server may take to answer; generous for sanitizer builds on busy machines.
constexpr auto kStartTimeout = std::chrono::seconds(30);
// After this long, endProcesses turns to SIGKILL.
constexpr auto kStopTimeout = std::chrono::seconds(10);

// An environment block for a child: this process's environment with some variables
// replaced and some removed. Built before fork so the child only calls exec.
class EnvironmentBlock {
  public:
    EnvironmentBlock(const std::map<std::string, std::string>& overrides,
                     const std::set<std::string>& removed = {}) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string text = *entry;
            std::string name = text.substr(0, text.find('='));
            // An overridden variable is dropped here and added below, so its name appears once in
            // the block.
            if (overrides.count(name) == 0 && removed.count(name) == 0) {
                strings_.push_back(text);
            }
        }
        for (const auto& [name, value] : overrides) {
            strings_.push_back(name + "=" + value);
        }
        // Pointers are taken only when `strings_` is complete: a later push_back could move the
        // strings and leave the pointers dangling.
        for (auto& text : strings_) {
            pointers_.push_back(text.data());
        }
        pointers_.push_back(nullptr);
    }
    // The array ends in a null pointer, as exec expects, and is valid while this block lives.
    char** get() { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// The same for a child's arguments: `strings_` owns the text and `pointers_` refers into it, so
// neither may change after construction.
class ArgumentBlock {
  public:
    explicit ArgumentBlock(const std::vector<std::string>& argv) : strings_(argv) {
        for (auto& text : strings_) {
            pointers_.push_back(text.data());
        }
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// The module arguments of a null sink: float samples so what is played can be recorded
// back without rounding, no rewinds (a rewind re-renders audio that the monitor already
// delivered, so the recording would lose the first milliseconds of a new stream), and the
// description and properties quoted for the proplist parser.
std::string nullSinkArguments(const NullSinkSpec& sink) {
    // The texts are nested in two levels of quotes, single around the whole list and double around
    // each value, so a quote of either kind would end a value early. A description of Speakers
    // gives sink_properties='device.description="Speakers"'.
    auto checkQuotes = [](const std::string& text) {
        if (text.find_first_of("'\"") != std::string::npos) {
            throw std::invalid_argument("sink texts must not contain quotes: " + text);
        }
    };
    checkQuotes(sink.name);
    std::string properties = "device.description=\"" + sink.description + "\"";
    checkQuotes(sink.description);
    for (const auto& [key, value] : sink.properties) {
        checkQuotes(key);
        checkQuotes(value);
        properties += " " + key + "=\"" + value + "\"";
    }
    // sink_name must stay first and be followed by a space: unloadSink finds the module by that
    // prefix.
    return "sink_name=" + sink.name +
           " norewinds=1 format=float32le channels=2 rate=" + std::to_string(sink.rate) +
           " sink_properties='" + properties + "'";
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Empty fields between tabs are kept, so the columns keep their index; an empty field after a
// final tab is dropped.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    return fields;
}

}  // namespace

// Runs a program to its end and returns its stdout and stderr merged in one string. If the pipe or
// the start fails, the output holds the reason and exitCode keeps its initial value.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment) {
    ProcessResult result;
    int pipeEnds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies that dup2 makes
    // as 1 and 2 stay open.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        result.output = std::string("pipe failed: ") + strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    EnvironmentBlock env(environment);
    ArgumentBlock args(argv);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, argv.at(0).c_str(), &actions, nullptr, args.get(), env.get());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the read loop below would never see the end of the
    // output.
    close(pipeEnds[1]);
    if (error != 0) {
        close(pipeEnds[0]);
        result.output = "cannot start " + argv[0] + ": " + strerror(error);
        return result;
    }
    char chunk[4096];
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both.
    for (;;) {
        ssize_t count = read(pipeEnds[0], chunk, sizeof chunk);
        if (count > 0) {
            result.output.append(chunk, static_cast<size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and is reported as -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Unset and empty both mean PulseAudio. An unknown name throws, so a typo can't quietly run the
// tests against the wrong server.
SoundServerKind testSoundServerKind() {
    const char* value = std::getenv("CLATTERLY_TEST_SOUND_SERVER");
    const std::string name = value != nullptr ? value : "";
    if (name.empty() || name == "pulseaudio") {
        return SoundServerKind::PulseAudio;
    }
    if (name == "pipewire") {
        return SoundServerKind::PipeWire;
    }
    throw std::invalid_argument(
        "CLATTERLY_TEST_SOUND_SERVER must be 'pulseaudio' or 'pipewire', not '" + name + "'");
}

const char* soundServerName(SoundServerKind kind) {
    return kind == SoundServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

PulseServer::PulseServer(std::vector<NullSinkSpec> sinks, SoundServerKind kind)
    : sinks_(std::move(sinks)), kind_(kind) {
    // mkdtemp replaces the XXXXXX in place, so `pattern` holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "clatterly-pulse-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    for (const char* folder : {"home", "run", "state"}) {
        fs::create_directories(root_ / folder);
    }
    // Socket paths are limited to 108 bytes: PulseAudio's socket sits right in the root to
    // stay short; pipewire-pulse always makes its own in <runtime>/pulse/native.
    address_ = "unix:" + (kind_ == SoundServerKind::PipeWire ? root_ / "run" / "pulse" / "native"
                                                             : root_ / "native")
                             .string();
    {
        std::ofstream config(root_ / "client.conf");
        // Without this, a client that finds no server, as after stop(), could start one of its
        // own.
        config << "autospawn = no\n";
    }
    // Changes the whole process, so that clients inside the test reach this server too. Old values
    // are saved, with a flag that tells unset from empty. With two servers alive, the later one
    // saves the earlier one's values, so they must be destroyed in reverse order.
    for (const auto& [name, value] : clientEnvironment()) {
        const char* current = std::getenv(name.c_str());
        hadEnvironment_[name] = current != nullptr;
        savedEnvironment_[name] = current != nullptr ? current : "";
        setenv(name.c_str(), value.c_str(), 1);
    }
    // The destructor doesn't run when a constructor throws, so daemons already started and the
    // folder have to be removed here.
    try {
        launch();
        if (!sinks_.empty()) {
            setDefaultSink(sinks_.front().name);
        }
    } catch (...) {
        kill();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        throw;
    }
}

PulseServer::~PulseServer() {
    // The daemons go first, as they still use files in the folder removed below.
    stop();
    for (const auto& [name, had] : hadEnvironment_) {
        if (had) {
            setenv(name.c_str(), savedEnvironment_[name].c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

// The process that mixes the audio: with PipeWire that is pipewire itself, not pipewire-pulse.
// Gives -1 once that process has been ended.
pid_t PulseServer::pid() const {
    const char* mixer = kind_ == SoundServerKind::PipeWire ? "pipewire" : "pulseaudio";
    for (const auto& process : processes_) {
        if (process.program == mixer) {
            return process.pid;
        }
    }
    return -1;
}

std::vector<pid_t> PulseServer::pids() const {
    std::vector<pid_t> result;
    for (const auto& process : processes_) {
        result.push_back(process.pid);
    }
    return result;
}

// What a client needs to find this server. It is used for the pactl and pw-cli runs and, through
// the constructor, for the test process itself.
std::map<std::string, std::string> PulseServer::clientEnvironment() const {
    // The cookie is named too: a client without one creates it in the real home folder.
    std::map<std::string, std::string> environment = {
        {"PULSE_SERVER", address_},
        {"PULSE_CLIENTCONFIG", (root_ / "client.conf").string()},
        {"PULSE_COOKIE", (root_ / "cookie").string()}};
    if (kind_ == SoundServerKind::PipeWire) {
        environment["PIPEWIRE_RUNTIME_DIR"] = (root_ / "run").string();
    }
    return environment;
}

// Points the daemons' home, state and runtime folders into the temporary root, away from the
// user's own files and running sound server.
std::map<std::string, std::string> PulseServer::serverEnvironment() const {
    std::map<std::string, std::string> environment = {
        {"HOME", (root_ / "home").string()},
        {"XDG_CONFIG_HOME", (root_ / "home" / ".config").string()},
        {"XDG_STATE_HOME", (root_ / "state").string()},
        {"XDG_RUNTIME_DIR", (root_ / "run").string()},
        {"PULSE_RUNTIME_PATH", (root_ / "run").string()},
        {"PULSE_STATE_PATH", (root_ / "state").string()},
        // PulseAudio gets a bus that cannot be reached, so it never autolaunches a D-Bus
        // daemon; WirePlumber gets the server's own private bus.
        {"DBUS_SESSION_BUS_ADDRESS",
         "unix:path=" +
             (root_ / (kind_ == SoundServerKind::PipeWire ? "bus" : "no-bus")).string()}};
    if (kind_ == SoundServerKind::PipeWire) {
        environment["PIPEWIRE_RUNTIME_DIR"] = (root_ / "run").string();
        // pipewire-pulse would put its socket there instead of <runtime>/pulse.
        environment.erase("PULSE_RUNTIME_PATH");
    }
    return environment;
}

// Starts a daemon and records it without waiting for it to be ready; the callers do that with
// waitUntil. Strings, environment and arguments are prepared before the fork, because allocating
// in the child could deadlock on a lock held by another thread.
pid_t PulseServer::spawn(const std::vector<std::string>& argv) {
    std::string logPath = (root_ / "server.log").string();
    // PULSE_SERVER was set in this process by the constructor and would otherwise reach the
    // daemons as well.
    EnvironmentBlock env(serverEnvironment(),
                         {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "PIPEWIRE_REMOTE"});
    ArgumentBlock args(argv);
    pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork failed: ") + strerror(errno));
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on. The server dies with the test, so a
        // crashed test never leaves a daemon behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, no signal will come; a changed parent id
        // reveals that.
        if (getppid() != parent) {
            _exit(127);
        }
        int devNull = open("/dev/null", O_RDONLY);
        // Appending lets several daemons, and later restarts, share one log.
        int logFile = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (devNull < 0 || logFile < 0) {
            _exit(127);
        }
        dup2(devNull, 0);
        dup2(logFile, 1);
        dup2(logFile, 2);
        execvpe(args.get()[0], args.get(), env.get());
        // Reached when exec fails, for example because the program isn't installed. waitUntil then
        // notices the exit and throws.
        _exit(127);
    }
    // The order of this list matters: endProcesses takes it from the back.
    processes_.push_back({argv.front(), pid});
    return pid;
}

void PulseServer::launch() {
    if (kind_ == SoundServerKind::PipeWire) {
        launchPipeWire();
    } else {
        launchPulseAudio();
    }
}

void PulseServer::launchPulseAudio() {
    std::vector<std::string> argv = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disallow-exit",
        "--use-pid-file=no",
        "--realtime=no",
        "--high-priority=no",
        "--log-target=stderr",
        "-L",
        "module-native-protocol-unix auth-anonymous=1 socket=" + (root_ / "native").string()};
    // The sinks are part of the command line, so they load as the server starts. `sinks_` also
    // holds those added by loadSink, so a restart recreates them.
    for (const auto& sink : sinks_) {
        argv.push_back("-L");
        argv.push_back("module-null-sink " + nullSinkArguments(sink));
    }
    spawn(argv);
    waitUntilAnswering();
}

// The order follows who needs whom: the bus, then pipewire, then the two programs that connect to
// it. Sinks are loaded last through pactl, which needs a server that answers.
void PulseServer::launchPipeWire() {
    const fs::path bus = root_ / "bus";
    std::error_code ignored;
    // A bus socket left from an earlier run would satisfy the wait below before the new daemon
    // listens.
    fs::remove(bus, ignored);
    spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
           "--address=unix:path=" + bus.string()});
    waitUntil("dbus-daemon", [&] { return fs::exists(bus); });
    // A killed pipewire leaves its socket behind: the next one must make a new one before
    // wireplumber may connect.
    for (const char* stale :
         {"pipewire-0", "pipewire-0.lock", "pipewire-0-manager", "pipewire-0-manager.lock"}) {
        fs::remove(root_ / "run" / stale, ignored);
    }
    spawn({"pipewire"});
    waitUntil("pipewire", [&] { return fs::exists(root_ / "run" / "pipewire-0"); });
    spawn({"wireplumber"});
    spawn({"pipewire-pulse"});
    waitUntilAnswering();
    waitUntilSessionManagerRuns();
    for (const auto& sink : sinks_) {
        pactl({"load-module", "module-null-sink", nullSinkArguments(sink)});
    }
}

// Polls every 20 ms and also checks for daemons that died, so a failed start is reported at once
// with the log instead of after the full timeout. The deadline is checked between polls, so a
// condition that blocks can overrun it.
void PulseServer::waitUntil(const std::string& what, const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!condition()) {
        for (size_t i = 0; i < processes_.size(); ++i) {
            int status = 0;
            if (waitpid(processes_[i].pid, &status, WNOHANG) == processes_[i].pid) {
                const std::string program = processes_[i].program;
                // waitpid has reaped this process, so its id may be reused. Keeping the entry
                // could make endProcesses signal a stranger.
                processes_.erase(processes_.begin() + static_cast<std::ptrdiff_t>(i));
                throw std::runtime_error(program + " exited while starting:\n" + log());
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error(what + " did not come up:\n" + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PulseServer::waitUntilAnswering() {
    // Success of "pactl info" is the sign of readiness: a socket file may exist before the server
    // answers.
    waitUntil(soundServerName(kind_), [&] {
        return runProcess({"pactl", "info"}, clientEnvironment()).exitCode == 0;
    });
}

void PulseServer::waitUntilSessionManagerRuns() {
    // Default sinks and device routing are WirePlumber's work: until it has joined the graph,
    // pipewire-pulse refuses to change the default sink.
    waitUntil("wireplumber", [&] {
        ProcessResult clients = runProcess({"pw-cli", "ls", "Client"}, clientEnvironment());
        return clients.exitCode == 0 && clients.output.find("WirePlumber") != std::string::npos;
    });
}

// Runs one pactl command against this server and returns its output; a nonzero exit becomes an
// exception that carries the command and its message.
std::string PulseServer::pactl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessResult result = runProcess(argv, clientEnvironment());
    if (result.exitCode != 0) {
        std::string command;
        for (const auto& argument : argv) {
            command += argument + " ";
        }
        throw std::runtime_error(command + "failed: " + result.output);
    }
    return result.output;
}

uint32_t PulseServer::loadSink(const NullSinkSpec& sink) {
    std::string output = pactl({"load-module", "module-null-sink", nullSinkArguments(sink)});
    // Remembered only after pactl succeeded, so a sink that was refused isn't loaded again by
    // start().
    sinks_.push_back(sink);
    // pactl prints the index of the new module; stoul stops at the newline, so "23\n" gives 23.
    return static_cast<uint32_t>(std::stoul(output));
}

void PulseServer::unloadSink(const std::string& name) {
    // The trailing space makes the name match whole: unloading "a" must not hit "sink_name=ab ".
    std::string prefix = "sink_name=" + name + " ";
    for (const auto& line : splitLines(pactl({"list", "short", "modules"}))) {
        auto fields = splitTabs(line);
        // The fields are module index, module name and arguments.
        if (fields.size() >= 3 && fields[1] == "module-null-sink" &&
            fields[2].rfind(prefix, 0) == 0) {
            pactl({"unload-module", fields[0]});
        }
    }
    // Forgotten here too, or the next start would bring it back. `defaultSink_` may still name it,
    // which start() checks.
    std::erase_if(sinks_, [&](const NullSinkSpec& sink) { return sink.name == name; });
}

void PulseServer::setDefaultSink(const std::string& name) {
    // Stored first, as restoreDefaultSink reads it, now and again after a restart.
    defaultSink_ = name;
    restoreDefaultSink();
}

void PulseServer::restoreDefaultSink() {
    if (kind_ == SoundServerKind::PulseAudio) {
        pactl({"set-default-sink", defaultSink_});
        return;
    }
    // WirePlumber takes a sink a moment after pipewire-pulse announces it, and only then can
    // it become the default.
    waitUntil("the default sink " + defaultSink_, [&] {
        // The exit code is ignored because early attempts may be refused; what counts is the name
        // read back on the next line.
        runProcess({"pactl", "set-default-sink", defaultSink_}, clientEnvironment());
        return defaultSink() == defaultSink_;
    });
}

std::string PulseServer::defaultSink() {
    std::string output = pactl({"get-default-sink"});
    // pactl ends the name with a newline, which would make the comparison in restoreDefaultSink
    // fail.
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.pop_back();
    }
    return output;
}

std::vector<std::string> PulseServer::sinkNames() {
    std::vector<std::string> names;
    for (const auto& line : splitLines(pactl({"list", "short", "sinks"}))) {
        auto fields = splitTabs(line);
        if (fields.size() >= 2) {
            names.push_back(fields[1]);
        }
    }
    return names;
}

void PulseServer::setSinkVolume(const std::string& name, int percent) {
    pactl({"set-sink-volume", name, std::to_string(percent) + "%"});
}

// Ends the daemons one at a time, waiting for each before signalling the next. The list is empty
// afterwards, so a second call does nothing.
void PulseServer::endProcesses(int signal) {
    // The protocol server first, the bus last, as a session ends them.
    while (!processes_.empty()) {
        const pid_t pid = processes_.back().pid;
        processes_.pop_back();
        ::kill(pid, signal);
        auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
        int status = 0;
        for (;;) {
            pid_t result = waitpid(pid, &status, WNOHANG);
            // An error other than an interruption means there is no such child left to wait for.
            if (result == pid || (result < 0 && errno != EINTR)) {
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                // SIGKILL can't be ignored, so this wait may block; it also reaps the process.
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

void PulseServer::stop() {
    endProcesses(SIGTERM);
}

void PulseServer::kill() {
    endProcesses(SIGKILL);
}

// Brings a stopped or killed server back with the same folder, address and sinks, so clients can
// reconnect with the environment they have.
void PulseServer::start() {
    if (isRunning()) {
        return;
    }
    launch();
    if (!defaultSink_.empty()) {
        bool present = false;
        for (const auto& sink : sinks_) {
            present = present || sink.name == defaultSink_;
        }
        // A default that was unloaded is skipped: asking for it would throw, with PipeWire only
        // after the whole start timeout.
        if (present) {
            restoreDefaultSink();
        }
    }
}

// Holds the output of all daemons since construction, earlier runs included.
std::string PulseServer::log() const {
    std::ifstream in(root_ / "server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace clatterly::test
