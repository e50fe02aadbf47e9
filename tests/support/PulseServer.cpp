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
            if (overrides.count(name) == 0 && removed.count(name) == 0) {
                strings_.push_back(text);
            }
        }
        for (const auto& [name, value] : overrides) {
            strings_.push_back(name + "=" + value);
        }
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

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment) {
    ProcessResult result;
    int pipeEnds[2];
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
    close(pipeEnds[1]);
    if (error != 0) {
        close(pipeEnds[0]);
        result.output = "cannot start " + argv[0] + ": " + strerror(error);
        return result;
    }
    char chunk[4096];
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
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

PulseServer::PulseServer(std::vector<NullSinkSpec> sinks) : sinks_(std::move(sinks)) {
    std::string pattern = (fs::temp_directory_path() / "clatterly-pulse-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    for (const char* folder : {"home", "run", "state"}) {
        fs::create_directories(root_ / folder);
    }
    // Socket paths are limited to 108 bytes; the socket sits right in the root to stay short.
    address_ = "unix:" + (root_ / "native").string();
    {
        std::ofstream config(root_ / "client.conf");
        config << "autospawn = no\n";
    }
    for (const auto& [name, value] : clientEnvironment()) {
        const char* current = std::getenv(name.c_str());
        hadEnvironment_[name] = current != nullptr;
        savedEnvironment_[name] = current != nullptr ? current : "";
        setenv(name.c_str(), value.c_str(), 1);
    }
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

std::map<std::string, std::string> PulseServer::clientEnvironment() const {
    // The cookie is named too: a client without one creates it in the real home folder.
    return {{"PULSE_SERVER", address_},
            {"PULSE_CLIENTCONFIG", (root_ / "client.conf").string()},
            {"PULSE_COOKIE", (root_ / "cookie").string()}};
}

std::map<std::string, std::string> PulseServer::serverEnvironment() const {
    return {{"HOME", (root_ / "home").string()},
            {"XDG_CONFIG_HOME", (root_ / "home" / ".config").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"PULSE_RUNTIME_PATH", (root_ / "run").string()},
            {"PULSE_STATE_PATH", (root_ / "state").string()},
            // A bus that cannot be reached, so the daemon never autolaunches a D-Bus daemon.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string()}};
}

void PulseServer::launch() {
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
    for (const auto& sink : sinks_) {
        argv.push_back("-L");
        argv.push_back("module-null-sink " + nullSinkArguments(sink));
    }
    std::string logPath = (root_ / "server.log").string();
    EnvironmentBlock env(serverEnvironment(), {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER"});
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
        if (getppid() != parent) {
            _exit(127);
        }
        int devNull = open("/dev/null", O_RDONLY);
        int logFile = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (devNull < 0 || logFile < 0) {
            _exit(127);
        }
        dup2(devNull, 0);
        dup2(logFile, 1);
        dup2(logFile, 2);
        execvpe("pulseaudio", args.get(), env.get());
        _exit(127);
    }
    pid_ = pid;
    waitUntilAnswering();
}

void PulseServer::waitUntilAnswering() {
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("pulseaudio exited while starting:\n" + log());
        }
        if (runProcess({"pactl", "info"}, clientEnvironment()).exitCode == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("pulseaudio did not answer:\n" + log());
}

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
    sinks_.push_back(sink);
    return static_cast<uint32_t>(std::stoul(output));
}

void PulseServer::unloadSink(const std::string& name) {
    std::string prefix = "sink_name=" + name + " ";
    for (const auto& line : splitLines(pactl({"list", "short", "modules"}))) {
        auto fields = splitTabs(line);
        if (fields.size() >= 3 && fields[1] == "module-null-sink" &&
            fields[2].rfind(prefix, 0) == 0) {
            pactl({"unload-module", fields[0]});
        }
    }
    std::erase_if(sinks_, [&](const NullSinkSpec& sink) { return sink.name == name; });
}

void PulseServer::setDefaultSink(const std::string& name) {
    pactl({"set-default-sink", name});
    defaultSink_ = name;
}

std::string PulseServer::defaultSink() {
    std::string output = pactl({"get-default-sink"});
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

void PulseServer::endProcess(int signal) {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, signal);
    auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    for (;;) {
        pid_t result = waitpid(pid_, &status, WNOHANG);
        if (result == pid_ || (result < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

void PulseServer::stop() {
    endProcess(SIGTERM);
}

void PulseServer::kill() {
    endProcess(SIGKILL);
}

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
        if (present) {
            pactl({"set-default-sink", defaultSink_});
        }
    }
}

std::string PulseServer::log() const {
    std::ifstream in(root_ / "server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace clatterly::test
