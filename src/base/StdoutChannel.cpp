/*
 * Escapes each line and either hands it to the active capture, without a line feed, or writes it
 * to standard output with one. Captures form a stack through previous_, so they must end in the
 * reverse order of their start.
 */
#include "base/StdoutChannel.h"

#include "base/LineEscaping.h"

#include <unistd.h>

namespace clatterly {

namespace {
std::mutex captureMutex;
StdoutCapture* activeCapture = nullptr;
}  // namespace

void StdoutChannel::writeLine(std::string_view line) {
    // Escaped here, at the one place every line passes, so no caller can forget it.
    std::string text = escapeControlCharacters(line);
    {
        // Held during append, so the capture cannot finish its destructor, which takes the same
        // lock, while a line is being added.
        std::lock_guard lock(captureMutex);
        if (activeCapture != nullptr) {
            activeCapture->append(text);
            return;
        }
    }
    text += '\n';
    size_t written = 0;
    while (written < text.size()) {
        // write may accept only part of the text; the next round goes on from there.
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n <= 0) {
            return;
        }
        written += static_cast<size_t>(n);
    }
}

StdoutCapture::StdoutCapture() {
    std::lock_guard lock(captureMutex);
    previous_ = activeCapture;
    activeCapture = this;
}

StdoutCapture::~StdoutCapture() {
    std::lock_guard lock(captureMutex);
    activeCapture = previous_;
}

std::vector<std::string> StdoutCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void StdoutCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void StdoutCapture::append(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
}

}  // namespace clatterly
