#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "base/StdoutChannel.h"
#include "base/ThreadedDispatcher.h"
#include "control/CommandText.h"
#include "control/PipeListenerService.h"
#include "settings/AppStateManager.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <set>
#include <thread>

namespace clatterly {
namespace {

// Several scripts writing at once while the main loop applies the effects. Writers that
// overlap may merge into one command (that is the pipe's protocol); whatever was read as a
// well-formed set-enabled command is applied exactly once, and the service stops cleanly.
TEST(PipeListenerStress, ConcurrentWritersAndShutdown) {
    // A write that finds no reader must give an error here, not end the test program.
    const auto previousHandler = std::signal(SIGPIPE, SIG_IGN);
    test::TempHome home;
    StdoutCapture capture;
    RunLoop mainLoop;
    std::thread mainThread([&] { mainLoop.run(); });
    {
        ThreadedDispatcher dispatcher(mainLoop);
        NotificationCenter center(dispatcher);
        AppStateManager appState;
        auto service = std::make_unique<PipeListenerService>(
            dispatcher, center, appState, PipeSoundpackActions{}, home.supportDir());
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) {
                    const int fd = ::open(service->pipePath().c_str(), O_WRONLY | O_CLOEXEC);
                    if (fd < 0) {
                        continue;
                    }
                    const std::string command =
                        std::string("set-enabled ") + ((i + t) % 2 ? "on" : "off");
                    [[maybe_unused]] ssize_t n = ::write(fd, command.data(), command.size());
                    ::close(fd);
                }
            });
        }
        for (auto& writer : writers) {
            writer.join();
        }
        // A last command marks the end: everything read before it has had its effect posted
        // by the time it is received (it may merge with the last writer's text, and is then
        // sent again).
        const auto doneReceived = [&] {
            const auto lines = capture.lines();
            return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                return l.rfind("[COMMAND] Received: ", 0) == 0 && l.find("done") != l.npos;
            });
        };
        for (int attempt = 0; attempt < 5 && !doneReceived(); ++attempt) {
            const int fd = ::open(service->pipePath().c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            [[maybe_unused]] ssize_t n = ::write(fd, " done", 5);
            ::close(fd);
            test::waitFor(doneReceived, 2);
        }
        ASSERT_TRUE(doneReceived());
        dispatcher.syncMain([] {});
        // Stopping while the listener waits for the next writer.
        service.reset();
    }
    mainLoop.quit();
    mainThread.join();

    const auto lines = capture.lines();
    const auto count = [&](auto predicate) {
        return std::count_if(lines.begin(), lines.end(), predicate);
    };
    const auto wellFormed = count([](const std::string& l) {
        return l == "[COMMAND] Received: set-enabled on" ||
               l == "[COMMAND] Received: set-enabled off";
    });
    const auto applied =
        count([](const std::string& l) { return l.rfind("[COMMAND] Clatterly is now ", 0) == 0; });
    EXPECT_EQ(applied, wellFormed);
    std::signal(SIGPIPE, previousHandler);
}

// Writers that come in the instant after a command ended must not lose their text: every
// token written arrives in exactly one received command (overlapping writers may share one).
TEST(PipeListenerStress, NoWriterLosesItsText) {
    const auto previousHandler = std::signal(SIGPIPE, SIG_IGN);
    test::TempHome home;
    StdoutCapture capture;
    ManualDispatcher dispatcher;
    NotificationCenter center(dispatcher);
    AppStateManager appState;
    PipeListenerService service(dispatcher, center, appState, PipeSoundpackActions{},
                                home.supportDir());
    constexpr int kWriters = 4;
    constexpr int kWrites = 150;
    std::atomic<int> failedWrites{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                const std::string token = " w" + std::to_string(t) + "-" + std::to_string(i);
                const int fd = ::open(service.pipePath().c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0 ||
                    ::write(fd, token.data(), token.size()) != static_cast<ssize_t>(token.size())) {
                    ++failedWrites;
                }
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    const auto receivedTokens = [&] {
        std::multiset<std::string> tokens;
        for (const auto& line : capture.lines()) {
            const std::string prefix = "[COMMAND] Received: ";
            if (line.rfind(prefix, 0) == 0) {
                for (auto& token : tokenizeCommand(line.substr(prefix.size()))) {
                    tokens.insert(token);
                }
            }
        }
        return tokens;
    };
    test::waitFor([&] { return receivedTokens().size() >= size_t{kWriters * kWrites}; }, 10);
    EXPECT_EQ(failedWrites, 0);
    const auto tokens = receivedTokens();
    EXPECT_EQ(tokens.size(), size_t{kWriters * kWrites});
    for (int t = 0; t < kWriters; ++t) {
        for (int i = 0; i < kWrites; ++i) {
            EXPECT_EQ(tokens.count("w" + std::to_string(t) + "-" + std::to_string(i)), 1u);
        }
    }
    std::signal(SIGPIPE, previousHandler);
}

}  // namespace
}  // namespace clatterly
