#pragma once

#include "base/UniqueFd.h"
#include "base/Uuid.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace clatterly {

class AppStateManager;
class Dispatcher;
class NotificationCenter;

// What the pipe learns about an installed soundpack.
struct PipeSoundpack {
    std::string name;
    std::string category;  // a role's name (see SoundpackRole.h), or another category
};

// What the pipe needs of the soundpack library and selection. All are called on the main
// queue, one command at a time; a select call follows a successful find for that id, and
// saveSettings follows the select.
struct PipeSoundpackActions {
    std::function<std::optional<PipeSoundpack>(const Uuid& id)> findSoundpack;
    std::function<void(const Uuid& id)> selectKeyboardSoundpack;
    std::function<void(const Uuid& id)> selectMouseSoundpack;
    // Waits a short while for the selection to reach the settings file; why it could not be
    // saved, or nothing when it was (or when the disk is too slow to tell).
    std::function<std::optional<std::string>()> saveSettings;
};

// How one command ended, for a caller that waits for it (clatterlyctl over the instance
// channel). `message` is the command's last "[COMMAND]" line without that prefix.
struct PipeCommandOutcome {
    bool applied = false;
    std::string message;
};
using PipeCommandCompletion = std::function<void(const PipeCommandOutcome&)>;

// The command pipe: a FIFO "clatterly.pipe" in the support folder through which scripts of
// the same user switch the soundpack ("set-soundpack <id>") and the master switch
// ("set-enabled on|off"). Every open-write-close by writers is one command. All feedback is
// written as "[PIPE]"/"[COMMAND]" lines on standard output; nothing goes back into the pipe.
//
// Creation makes the pipe and starts the listener thread, which reads, decodes and checks
// commands; their effects run on the main queue, in the order the commands were read.
class PipeListenerService {
  public:
    // Commands are a few dozen bytes; longer texts are read to their end and dropped, so a
    // runaway writer cannot make the listener hold its whole output.
    static constexpr size_t maximumCommandLength = 64 * 1024;

    // `supportDirectory` is where the pipe lives (the application's support folder).
    PipeListenerService(Dispatcher& dispatcher, NotificationCenter& center,
                        AppStateManager& appState, PipeSoundpackActions soundpacks,
                        std::filesystem::path supportDirectory);
    // Stops the listener thread. The application's instance lives until exit; tests end theirs.
    ~PipeListenerService();

    PipeListenerService(const PipeListenerService&) = delete;
    PipeListenerService& operator=(const PipeListenerService&) = delete;

    const std::string& pipePath() const { return pipePath_; }

    // Removes the pipe file (errors ignored) and says so. Called at exit; the listener keeps
    // waiting on the removed pipe until the process ends.
    void cleanup();

    // The listener's handling of one trimmed command text (listener thread). `done`, if
    // given, learns the outcome: on the calling thread when the command is rejected at
    // once, on the main queue once its effect was applied or refused.
    void handleCommand(std::string_view text, PipeCommandCompletion done = {});

    // A command handed over by another process of this user (clatterlyctl), handled
    // exactly like one read from the pipe, including its "[COMMAND] Received: " line.
    void runCommand(std::string_view text, PipeCommandCompletion done);

  private:
    struct Shared;

    // One command as it is read: its bytes up to the length limit and how many there were.
    struct CommandBytes {
        std::string bytes;
        size_t length = 0;
        void append(const char* data, size_t size);
    };

    void createPipe();
    void startListening();
    void listen();
    // Opens the pipe for reading without blocking; -1 with the error line written.
    int openForReading();
    // Reads one command: everything written until the last writer closes. Returns false when
    // the listener is stopping.
    bool readCommand(int fd, CommandBytes& command);
    // Replaces the reader of a finished command by a fresh one. The fresh reader is opened
    // before the old one is closed, so the pipe never lacks a reader: a writer that came
    // meanwhile neither blocks nor loses its text. If such a writer came, its command goes
    // on in the old reader (which sees that writer close) and `next` receives what it wrote.
    void takeNextReader(UniqueFd& reader, CommandBytes& next);
    void dispatchCommand(const CommandBytes& command);
    // Waits up to `milliseconds` for the stop signal; returns true when stopping.
    bool waitForStop(int milliseconds);

    void handleSetSoundpack(const std::vector<std::string>& tokens, PipeCommandCompletion done);
    void handleSetEnabled(const std::vector<std::string>& tokens, PipeCommandCompletion done);

    std::string pipePath_;
    std::shared_ptr<Shared> shared_;
    UniqueFd stopReadEnd_;
    UniqueFd stopWriteEnd_;
    std::atomic<bool> stopping_{false};
    std::thread listener_;
};

}  // namespace clatterly
