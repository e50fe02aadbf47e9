#include "control/PipeListenerService.h"

#include "base/Dispatcher.h"
#include "base/NotificationCenter.h"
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
    if (fs::exists(fs::symlink_status(directory, error))) {
        return;
    }
    fs::create_directories(directory.parent_path(), error);
    ::mkdir(directory.c_str(), 0700);
}

}  // namespace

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
    createSupportDirectory(supportDirectory);
    createPipe();
    startListening();
}

PipeListenerService::~PipeListenerService() {
    stopping_ = true;
    if (stopWriteEnd_) {
        const char byte = 0;
        [[maybe_unused]] ssize_t n = ::write(stopWriteEnd_.get(), &byte, 1);
    }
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
            fs::remove_all(pipePath_, error);
        } else if ((info.st_mode & 07777) != kPipeMode) {
            ::chmod(pipePath_.c_str(), kPipeMode);
        }
    }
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
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        stopReadEnd_.reset(ends[0]);
        stopWriteEnd_.reset(ends[1]);
    }
    listener_ = std::thread([this] { listen(); });
}

void PipeListenerService::listen() {
    setCurrentThreadName("clatterly-pipe");
    writeLine("[PIPE] Listener started at " + pipePath_);
    while (!stopping_) {
        // Opened without blocking so the listener can be stopped, and never through a link.
        UniqueFd pipe(::open(pipePath_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        int error = pipe ? 0 : errno;
        if (pipe) {
            struct stat info {};
            if (::fstat(pipe.get(), &info) != 0) {
                error = errno;
            } else if (!S_ISFIFO(info.st_mode)) {
                error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            }
        }
        if (error != 0) {
            writeLine(std::string("[PIPE] Failed to open pipe: ") + std::strerror(error));
            if (waitForStop(1000)) {
                return;
            }
            continue;
        }
        std::string bytes;
        if (!readCommand(pipe.get(), bytes)) {
            return;
        }
        pipe.reset();
        if (bytes.empty() || !isValidUtf8(bytes)) {
            continue;
        }
        const std::string text = trimWhitespaceAndNewlines(bytes);
        writeLine("[COMMAND] Received: " + text);
        handleCommand(text);
    }
}

bool PipeListenerService::readCommand(int fd, std::string& bytes) {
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
        if (fds[1].revents != 0 || stopping_) {
            return false;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, static_cast<size_t>(n));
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

bool PipeListenerService::waitForStop(int milliseconds) {
    pollfd fd{stopReadEnd_.get(), POLLIN, 0};
    ::poll(&fd, 1, milliseconds);
    return stopping_;
}

void PipeListenerService::cleanup() {
    ::unlink(pipePath_.c_str());
    writeLine("[PIPE] Pipe cleaned up");
}

void PipeListenerService::handleCommand(std::string_view text) {
    const std::vector<std::string> tokens = tokenizeCommand(text);
    if (tokens.empty()) {
        writeLine("[COMMAND] Empty command");
    } else if (tokens[0] == "set-soundpack") {
        handleSetSoundpack(tokens);
    } else if (tokens[0] == "set-enabled") {
        handleSetEnabled(tokens);
    } else {
        writeLine("[COMMAND] Unknown command '" + tokens[0] + "'");
    }
}

void PipeListenerService::handleSetSoundpack(const std::vector<std::string>& tokens) {
    if (tokens.size() < 2) {
        writeLine("[COMMAND] Invalid set-soundpack format. Usage: set-soundpack <id>");
        return;
    }
    std::weak_ptr<Shared> weak = shared_;
    shared_->dispatcher.asyncMain([weak, argument = tokens[1]] {
        const auto shared = weak.lock();
        if (!shared) {
            return;
        }
        const std::optional<Uuid> id = Uuid::parse(argument);
        if (!id) {
            writeLine("[COMMAND] Invalid UUID '" + argument + "'");
            return;
        }
        const PipeSoundpackActions& soundpacks = shared->soundpacks;
        std::optional<PipeSoundpack> soundpack;
        if (soundpacks.findSoundpack) {
            soundpack = soundpacks.findSoundpack(*id);
        }
        if (!soundpack) {
            writeLine("[COMMAND] Soundpack '" + argument + "' not found");
            return;
        }
        const auto& select = soundpack->category == "mouse" ? soundpacks.selectMouseSoundpack
                                                            : soundpacks.selectKeyboardSoundpack;
        if (select) {
            select(*id);
        }
        // The selection works at once either way; a script should still learn when it will
        // not survive a restart.
        const std::optional<std::string> unsaved =
            soundpacks.saveSettings ? soundpacks.saveSettings() : std::nullopt;
        if (unsaved) {
            writeLine("[COMMAND] Soundpack '" + soundpack->name +
                      "' applied, but the settings could not be saved: " + *unsaved);
            return;
        }
        writeLine("[COMMAND] Soundpack '" + soundpack->name + "' applied successfully");
    });
}

void PipeListenerService::handleSetEnabled(const std::vector<std::string>& tokens) {
    if (tokens.size() != 2) {
        writeLine("[COMMAND] Invalid set-enabled format. Usage: set-enabled true|false");
        return;
    }
    const std::string value = lowercased(tokens[1]);
    bool enabled = false;
    if (value == "true" || value == "1" || value == "yes" || value == "on") {
        enabled = true;
    } else if (value == "false" || value == "0" || value == "no" || value == "off") {
        enabled = false;
    } else {
        writeLine("[COMMAND] Invalid value for set-enabled: '" + value + "'");
        return;
    }
    std::weak_ptr<Shared> weak = shared_;
    shared_->dispatcher.asyncMain([weak, enabled] {
        const auto shared = weak.lock();
        if (!shared) {
            return;
        }
        shared->appState.setEnabled(enabled);
        shared->center.post(SettingsEngine::appStateDidChange);
        shared->center.post(SettingsEngine::settingsDidChange);
        writeLine(std::string("[COMMAND] Clatterly is now ") + (enabled ? "enabled" : "disabled"));
    });
}

}  // namespace clatterly
