#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace clatterly::test {

// A null sink of the test server. Null sinks play into nothing at the pace of a real card;
// what reaches them can be recorded from their monitor source ("<name>.monitor").
struct NullSinkSpec {
    std::string name;
    std::string description;
    // Extra sink properties, such as {"device.bus", "bluetooth"} or
    // {"device.form_factor", "headphone"}. Values must not contain quotes.
    std::map<std::string, std::string> properties = {};
    uint32_t rate = 48000;
};

// The sound servers Clatterly is tested on. Both speak the PulseAudio protocol: PulseAudio
// itself, and PipeWire through pipewire-pulse (what most desktops run today).
enum class SoundServerKind { PulseAudio, PipeWire };

// The server a test run uses: CLATTERLY_TEST_SOUND_SERVER=pipewire selects PipeWire, unset
// or "pulseaudio" PulseAudio. Anything else is an error, so a typo cannot quietly test the
// wrong server.
SoundServerKind testSoundServerKind();
const char* soundServerName(SoundServerKind kind);

// A private sound server for one test. The constructor starts it with its own runtime, state
// and home folders inside a temporary folder, loads the null sinks, waits until it answers
// and points this process at it (PULSE_SERVER, a client configuration that never autospawns
// a server, and a private cookie file; for PipeWire also PIPEWIRE_RUNTIME_DIR, so native
// PipeWire clients reach the same graph); the destructor stops it by its process ids,
// restores the environment and removes the folder. Throws std::runtime_error when the server
// does not come up. Every process is started with a parent-death signal, so a test that
// crashes leaves no daemon behind (create the object on a thread that lives as long as it).
//
// PulseAudio is one daemon. PipeWire is four processes as on a desktop: a private
// dbus-daemon (WirePlumber needs a session bus), pipewire, wireplumber and pipewire-pulse;
// the null sinks are loaded through pipewire-pulse.
//
// All methods are meant for the test's own thread.
class PulseServer {
  public:
    explicit PulseServer(std::vector<NullSinkSpec> sinks = {{"A", "Speakers"}},
                         SoundServerKind kind = testSoundServerKind());
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // "unix:/tmp/.../pulse/native": what PULSE_SERVER holds while the server object lives.
    const std::string& address() const { return address_; }
    SoundServerKind kind() const { return kind_; }
    // The process that mixes: pulseaudio, or the pipewire daemon.
    pid_t pid() const;
    // Every process of the server, in start order.
    std::vector<pid_t> pids() const;
    bool isRunning() const { return !processes_.empty(); }

    // Loads another null sink at runtime; returns the module index.
    uint32_t loadSink(const NullSinkSpec& sink);
    // Unloads the null sink with this name (its module); a no-op if it is not loaded.
    void unloadSink(const std::string& name);
    void setDefaultSink(const std::string& name);
    std::string defaultSink();
    // The sink names the server lists now, in index order.
    std::vector<std::string> sinkNames();
    // Sets a sink's volume in percent (pactl set-sink-volume).
    void setSinkVolume(const std::string& name, int percent);

    // Runs pactl against this server; throws when it fails. Returns its standard output.
    std::string pactl(const std::vector<std::string>& arguments);

    // Ends the server: stop() asks it to quit (SIGTERM) and waits, kill() kills it at once
    // (SIGKILL) as a crash would. Both leave the folder in place for start().
    void stop();
    void kill();
    // Starts the server again with the sinks that were loaded when it ended and the same
    // default sink, at the same address, and waits until it answers.
    void start();
    void restart() {
        stop();
        start();
    }

    // The server's own log so far (stderr/stdout of the daemon), for failure messages.
    std::string log() const;

  private:
    struct Process {
        std::string program;
        pid_t pid = -1;
    };

    void launch();
    void launchPulseAudio();
    void launchPipeWire();
    pid_t spawn(const std::vector<std::string>& argv);
    void waitUntilAnswering();
    void waitUntilSessionManagerRuns();
    void waitUntil(const std::string& what, const std::function<bool()>& condition);
    void restoreDefaultSink();
    void endProcesses(int signal);
    std::map<std::string, std::string> clientEnvironment() const;
    std::map<std::string, std::string> serverEnvironment() const;

    std::filesystem::path root_;
    std::string address_;
    std::vector<NullSinkSpec> sinks_;  // what start() brings back
    std::string defaultSink_;          // empty: whatever the server picks
    SoundServerKind kind_;
    std::vector<Process> processes_;  // in start order; ended in reverse
    std::map<std::string, std::string> savedEnvironment_;
    std::map<std::string, bool> hadEnvironment_;
};

// The result of running a program to its end.
struct ProcessResult {
    int exitCode = -1;   // -1 when it died from a signal or could not start
    std::string output;  // standard output and standard error together
};

// Runs a program found on PATH with extra environment variables and waits for it.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {});

}  // namespace clatterly::test
