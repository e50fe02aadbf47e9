/*
 * Carries signals from the handler to the Qt event loop through a socket pair: the handler writes
 * the signal number as one byte, and a notifier reads it and calls the callback.
 */
#include "app/SignalWatcher.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace clatterly {

namespace {

// Global because a signal handler receives no object pointer, so only one watcher may exist at a
// time.
int signalPipe[2] = {-1, -1};

void forwardSignal(int signal) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void(int)> handler) : handler_(std::move(handler)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        // No signal handler is installed yet, so signals keep their previous effect.
        return;
    }
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        unsigned char byte = 0;
        if (::read(signalPipe[0], &byte, 1) == 1 && handler_) {
            handler_(byte);
        }
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The terminal or session that started us went away: end as cleanly as on SIGTERM.
    sigaction(SIGHUP, &action, nullptr);
}

// The default actions return first, so no later signal writes to a closed descriptor; the notifier
// goes before the descriptor it watches.
SignalWatcher::~SignalWatcher() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    notifier_.reset();
    for (int& fd : signalPipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

}  // namespace clatterly
