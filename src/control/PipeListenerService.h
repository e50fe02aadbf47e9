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
    std::string category;  // "keyboard", "mouse", ...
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

// The command pipe: a FIFO "clatterly.pipe" in the support folder through which scripts of
// the same user switch the soundpack ("set-soundpack <id>") and the master switch
// ("set-enabled on|off"). Every open-write-close by writers is one command. All feedback is
// written as "[PIPE]"/"[COMMAND]" lines on standard output; nothing goes back into the pipe.
//
// Creation makes the pipe and starts the listener thread, which reads, decodes and checks
// commands; their effects run on the main queue, in the order the commands were read.
class PipeListenerService {
  public:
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

    // The listener's handling of one trimmed command text (listener thread).
    void handleCommand(std::string_view text);

  private:
    struct Shared;

    void createPipe();
    void startListening();
    void listen();
    // Reads one command: everything written until the last writer closes. Returns false when
    // the listener is stopping.
    bool readCommand(int fd, std::string& bytes);
    // Waits up to `milliseconds` for the stop signal; returns true when stopping.
    bool waitForStop(int milliseconds);

    void handleSetSoundpack(const std::vector<std::string>& tokens);
    void handleSetEnabled(const std::vector<std::string>& tokens);

    std::string pipePath_;
    std::shared_ptr<Shared> shared_;
    UniqueFd stopReadEnd_;
    UniqueFd stopWriteEnd_;
    std::atomic<bool> stopping_{false};
    std::thread listener_;
};

}  // namespace clatterly
