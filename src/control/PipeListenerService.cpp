/*
 * Turns bytes written to a FIFO into commands and carries them out on the main queue. The listener
 * thread opens the pipe, collects bytes until the last writer closes, secures a reader for the
 * next writer and only then dispatches the text. runCommand() brings in text from elsewhere and
 * joins the same path at handleCommand(), which rejects bad commands at once or posts their
 * effect. Posted work reaches the application objects through a weak pointer to shared state, so
 * it does nothing after the service is gone. A second, internal pipe wakes the listener when it
 * has to stop.
 */
#include "control/PipeListenerService.h"

#include "base/Dispatcher.h"
#include "base/NotificationCenter.h"
#include "base/SoundpackRole.h"
#include "base/StdoutChannel.h"
#include "base/ThreadName.h"
#include "control/CommandText.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsEngine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPipeName = "clatterly.pipe";
constexpr mode_t kPipeMode = 0600;

void writeLine(const std::string& line) {
    StdoutChannel::writeLine(line);
}

// The support folder holds the pipe, so when we make it, only its owner may enter it.
void createSupportDirectory(const fs::path& directory) {
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link counts as existing and is left
    // alone. A folder already there keeps its mode.
    if (fs::exists(fs::symlink_status(directory, error))) {
        return;
    }
    // Parents get default modes; the folder itself is left to mkdir, which gives it 0700 from the
    // start instead of narrowing it afterwards.
    fs::create_directories(directory.parent_path(), error);
    ::mkdir(directory.c_str(), 0700);
}

}  // namespace

// What posted commands need on the main queue. The service holds the only lasting reference; tasks
// hold weak ones and lock them while they run. The three referenced objects are not owned and must
// outlive the service.
struct PipeListenerService::Shared {
    Dispatcher& dispatcher;
    NotificationCenter& center;
    AppStateManager& appState;
    PipeSoundpackActions soundpacks;
};

PipeListenerService::PipeListenerService(Dispatcher& dispatcher, NotificationCenter& center,
                                         AppStateManager& appState, PipeSoundpackActions soundpacks,
                                         fs::path supportDirectory)
    : pipePath_((supportDirectory / kPipeName).string()),
      shared_(
          std::make_shared<Shared>(Shared{dispatcher, center, appState, std::move(soundpacks)})) {
    // The order matters: the pipe needs its folder, and the thread comes last because it uses the
    // path and the shared state as soon as it runs.
    createSupportDirectory(supportDirectory);
    createPipe();
    startListening();
}

PipeListenerService::~PipeListenerService() {
    // Set before the byte is written, so that the thread, once woken, finds the flag already true.
    stopping_ = true;
    if (stopWriteEnd_) {
        const char byte = 0;
        [[maybe_unused]] ssize_t n = ::write(stopWriteEnd_.get(), &byte, 1);
    }
    // The thread uses the members directly, so they may be destroyed only after it has ended.
    if (listener_.joinable()) {
        listener_.join();
    }
}

void PipeListenerService::createPipe() {
    struct stat info {};
    if (::lstat(pipePath_.c_str(), &info) == 0) {
        // lstat never follows a link at the pipe path: a link, a plain file, a directory or
        // a FIFO of another user is replaced, never used.
        const bool isOurFifo = S_ISFIFO(info.st_mode) && info.st_uid == ::geteuid();
        if (!isOurFifo) {
            writeLine("[PIPE] Existing file is not a pipe. Removing.");
            std::error_code error;
            // Removes a link itself, not its target, and a directory with its contents. If this
            // fails, the entry is still there for the next lstat and no pipe is made; the listener
            // then reports what it finds when opening.
            fs::remove_all(pipePath_, error);
        } else if ((info.st_mode & 07777) != kPipeMode) {
            ::chmod(pipePath_.c_str(), kPipeMode);
        }
    }
    // Runs for a path that was empty from the start as well as for one just cleared; a pipe kept
    // from an earlier run skips it.
    if (::lstat(pipePath_.c_str(), &info) != 0) {
        if (::mkfifo(pipePath_.c_str(), kPipeMode) != 0) {
            writeLine(std::string("[PIPE] Failed to create pipe: ") + std::strerror(errno));
        } else {
            // The umask may have taken bits away; the pipe is exactly owner read/write.
            ::chmod(pipePath_.c_str(), kPipeMode);
            writeLine("[PIPE] Pipe created at " + pipePath_);
        }
    }
}

void PipeListenerService::startListening() {
    int ends[2];
    // A pipe lets the stop signal wake a poll() that has no timeout, which the flag alone could
    // not do. Its byte is never read, so each later poll on it returns at once too.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        stopReadEnd_.reset(ends[0]);
        stopWriteEnd_.reset(ends[1]);
    }
    listener_ = std::thread([this] { listen(); });
}

void PipeListenerService::listen() {
    setCurrentThreadName("clatterly-pipe");
    writeLine("[PIPE] Listener started at " + pipePath_);
    UniqueFd reader;
    CommandBytes command;
    while (!stopping_) {
        // The reader normally carries over from one command to the next. It is empty at the start
        // and after takeNextReader() failed to open a fresh one.
        if (!reader) {
            reader.reset(openForReading());
            if (!reader) {
                // The pipe may be missing or of the wrong kind for a while, so opening is retried
                // every second, and a stop still ends the wait early.
                if (waitForStop(1000)) {
                    return;
                }
                continue;
            }
        }
        if (!readCommand(reader.get(), command)) {
            return;
        }
        CommandBytes next;
        // Done before the command is dispatched, so writers find a reader while it is handled.
        // Bytes of a writer that has already come start the next command.
        takeNextReader(reader, next);
        dispatchCommand(command);
        command = std::move(next);
    }
}

int PipeListenerService::openForReading() {
    // Opened without blocking so the listener can be stopped, and never through a link.
    UniqueFd pipe(::open(pipePath_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    int error = pipe ? 0 : errno;
    if (pipe) {
        struct stat info {};
        // Asks about the descriptor actually opened, not the path, which may name something else
        // by now. A plain file or a directory would open without error and must not be read as
        // commands.
        if (::fstat(pipe.get(), &info) != 0) {
            error = errno;
        } else if (!S_ISFIFO(info.st_mode)) {
            error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        }
    }
    if (error != 0) {
        writeLine(std::string("[PIPE] Failed to open pipe: ") + std::strerror(error));
        return -1;
    }
    // Ownership passes to the caller; on the error path above, the descriptor is closed on return.
    return pipe.release();
}

void PipeListenerService::CommandBytes::append(const char* data, size_t size) {
    // Counts on past the limit so the total can be reported. With 4096-byte chunks, 16 make 65536
    // and are kept; the 17th makes 69632, frees the text, and later chunks are only counted.
    length += size;
    if (length <= maximumCommandLength) {
        bytes.append(data, size);
    } else if (!bytes.empty()) {
        bytes = std::string();  // give the memory back at once
    }
}

// Appends to `command`, which may already hold the first bytes of a writer noticed by
// takeNextReader().
bool PipeListenerService::readCommand(int fd, CommandBytes& command) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopReadEnd_.get(), POLLIN, 0}};
    char buffer[4096];
    for (;;) {
        // A reader opened without blocking sees no hang-up until a writer has come and
        // gone, so this waits for the first writer, then for data until the last one closes.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return !stopping_;
        }
        // Stopping comes before reading: a command only partly received is discarded, not run.
        if (fds[1].revents != 0 || stopping_) {
            return false;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        // Drains all that is there before polling again. Only a read of zero bytes tells that the
        // last writer has closed; EAGAIN means that one still has the pipe open.
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                command.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                break;  // a writer is still open; wait for more
            }
            return true;  // end of file, or an error that ends this command
        }
    }
}

void PipeListenerService::takeNextReader(UniqueFd& reader, CommandBytes& next) {
    UniqueFd fresh(openForReading());
    if (!fresh) {
        // Without a fresh reader the old one is of no more use: after a hang-up poll() would keep
        // reporting it at once. listen() then goes back to its retry.
        reader.reset();
        return;
    }
    // End of file means no writer had the pipe open. If one has opened it since, the old
    // reader shows its data or (still empty) EAGAIN; only with nothing new is it safe to
    // hand over to the fresh reader, which reports the hang-up of every later writer.
    char buffer[4096];
    ssize_t n;
    do {
        n = ::read(reader.get(), buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    // Only this case swaps readers. With data or EAGAIN the old reader stays and the fresh one is
    // closed on return, since a writer is active whose hang-up the old one will see.
    if (n == 0) {
        reader = std::move(fresh);
        return;
    }
    if (n > 0) {
        next.append(buffer, static_cast<size_t>(n));
    }
}

void PipeListenerService::dispatchCommand(const CommandBytes& command) {
    // Tested first, because an overlong command has had its bytes freed and would otherwise pass
    // for an empty one.
    if (command.length > maximumCommandLength) {
        writeLine("[PIPE] Dropped a command of " + std::to_string(command.length) +
                  " bytes (the limit is " + std::to_string(maximumCommandLength) + ")");
        return;
    }
    // Opening and closing the pipe without writing gives an empty command; it and invalid UTF-8
    // are dropped without a line.
    if (command.bytes.empty() || !isValidUtf8(command.bytes)) {
        return;
    }
    const std::string text = trimWhitespaceAndNewlines(command.bytes);
    writeLine("[COMMAND] Received: " + text);
    handleCommand(text);
}

bool PipeListenerService::waitForStop(int milliseconds) {
    pollfd fd{stopReadEnd_.get(), POLLIN, 0};
    ::poll(&fd, 1, milliseconds);
    // The flag decides, not the result of poll(): a timeout gives false, and an interrupted wait
    // merely ends early.
    return stopping_;
}

// Not called by the destructor, which leaves the pipe in place; createPipe() takes such a leftover
// over on the next start.
void PipeListenerService::cleanup() {
    ::unlink(pipePath_.c_str());
    writeLine("[PIPE] Pipe cleaned up");
}

namespace {

// Writes a command's closing line and tells a waiting caller how it ended.
void finish(const PipeCommandCompletion& done, bool applied, const std::string& message) {
    writeLine("[COMMAND] " + message);
    // Commands read from the pipe come without a completion, and calling an empty std::function
    // would throw.
    if (done) {
        done(PipeCommandOutcome{applied, message});
    }
}

}  // namespace

void PipeListenerService::runCommand(std::string_view text, PipeCommandCompletion done) {
    // Measured before trimming, as for the pipe, so surrounding whitespace counts towards the
    // limit.
    if (text.size() > maximumCommandLength) {
        const std::string message = "Dropped a command of " + std::to_string(text.size()) +
                                    " bytes (the limit is " + std::to_string(maximumCommandLength) +
                                    ")";
        writeLine("[PIPE] " + message);
        if (done) {
            done(PipeCommandOutcome{false, message});
        }
        return;
    }
    const std::string trimmed = trimWhitespaceAndNewlines(std::string(text));
    writeLine("[COMMAND] Received: " + trimmed);
    handleCommand(trimmed, std::move(done));
}

// The first word picks the handler and must match exactly, including case. Each branch either
// finishes the command here or passes `done` on, so the caller hears from one place.
void PipeListenerService::handleCommand(std::string_view text, PipeCommandCompletion done) {
    const std::vector<std::string> tokens = tokenizeCommand(text);
    if (tokens.empty()) {
        finish(done, false, "Empty command");
    } else if (tokens[0] == "set-soundpack") {
        handleSetSoundpack(tokens, std::move(done));
    } else if (tokens[0] == "set-enabled") {
        handleSetEnabled(tokens, std::move(done));
    } else {
        finish(done, false, "Unknown command '" + tokens[0] + "'");
    }
}

void PipeListenerService::handleSetSoundpack(const std::vector<std::string>& tokens,
                                             PipeCommandCompletion done) {
    // Further words after the id are ignored.
    if (tokens.size() < 2) {
        finish(done, false, "Invalid set-soundpack format. Usage: set-soundpack <id>");
        return;
    }
    // The task may run after the service is destroyed; the weak pointer then fails to lock and the
    // command has no effect.
    std::weak_ptr<Shared> weak = shared_;
    shared_->dispatcher.asyncMain([weak, argument = tokens[1], done = std::move(done)] {
        const auto shared = weak.lock();
        if (!shared) {
            return;
        }
        const std::optional<Uuid> id = Uuid::parse(argument);
        if (!id) {
            finish(done, false, "Invalid UUID '" + argument + "'");
            return;
        }
        const PipeSoundpackActions& soundpacks = shared->soundpacks;
        std::optional<PipeSoundpack> soundpack;
        // A missing lookup action has the same outcome as an unknown id: the command ends as not
        // found.
        if (soundpacks.findSoundpack) {
            soundpack = soundpacks.findSoundpack(*id);
        }
        if (!soundpack) {
            finish(done, false, "Soundpack '" + argument + "' not found");
            return;
        }
        // Any category whose role is not Mouse goes to the keyboard selection.
        const auto& select = soundpackRoleOf(soundpack->category) == SoundpackRole::Mouse
                                 ? soundpacks.selectMouseSoundpack
                                 : soundpacks.selectKeyboardSoundpack;
        if (select) {
            select(*id);
        }
        // The selection works at once either way; a script should still learn when it will
        // not survive a restart.
        const std::optional<std::string> unsaved =
            soundpacks.saveSettings ? soundpacks.saveSettings() : std::nullopt;
        if (unsaved) {
            finish(done, true,
                   "Soundpack '" + soundpack->name +
                       "' applied, but the settings could not be saved: " + *unsaved);
            return;
        }
        finish(done, true, "Soundpack '" + soundpack->name + "' applied successfully");
    });
}

void PipeListenerService::handleSetEnabled(const std::vector<std::string>& tokens,
                                           PipeCommandCompletion done) {
    if (tokens.size() != 2) {
        finish(done, false, "Invalid set-enabled format. Usage: set-enabled true|false");
        return;
    }
    // Lowercased first, so "set-enabled ON" becomes "on" and enables. The value is checked before
    // posting, so a bad one is refused on the calling thread.
    const std::string value = lowercased(tokens[1]);
    bool enabled = false;
    if (value == "true" || value == "1" || value == "yes" || value == "on") {
        enabled = true;
    } else if (value == "false" || value == "0" || value == "no" || value == "off") {
        enabled = false;
    } else {
        finish(done, false, "Invalid value for set-enabled: '" + value + "'");
        return;
    }
    std::weak_ptr<Shared> weak = shared_;
    shared_->dispatcher.asyncMain([weak, enabled, done = std::move(done)] {
        const auto shared = weak.lock();
        if (!shared) {
            return;
        }
        // The state changes before the notifications go out, so observers that read it see the new
        // value.
        shared->appState.setEnabled(enabled);
        shared->center.post(SettingsEngine::appStateDidChange);
        shared->center.post(SettingsEngine::settingsDidChange);
        finish(done, true, std::string("Clatterly is now ") + (enabled ? "enabled" : "disabled"));
    });
}

}  // namespace clatterly
