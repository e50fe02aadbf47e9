/*
 * Creates a FIFO and tries its writing end from a watcher thread, about every 20 ms, until the
 * destructor sets stop_ and joins the thread.
 */
#include "support/FifoTripwire.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace clatterly::test {

FifoTripwire::FifoTripwire(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot create the FIFO " + path_.string());
    }
    watcher_ = std::thread([this] {
        while (!stop_) {
            // Opening the writing end without blocking succeeds only while a reader waits.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                tripped_ = true;
                ::close(fd);
            }
            // Bounds both how long a reader stays blocked and how long the destructor waits in
            // join().
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

FifoTripwire::~FifoTripwire() {
    stop_ = true;
    // Joined before the removal, since the thread still opens path_.
    watcher_.join();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

}  // namespace clatterly::test
