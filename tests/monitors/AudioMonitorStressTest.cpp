#include "base/ThreadedDispatcher.h"
#include "monitors/AudioMonitor.h"
#include "platform/MediaPlayers.h"
#include "support/SettingsWorld.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <thread>

namespace clatterly {
namespace {

// Everything runs and plays; answers come on the main queue.
class BusyPlayers final : public MediaPlayers {
  public:
    explicit BusyPlayers(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
    void runningPlayers(const std::vector<std::string>& players,
                        std::function<void(std::vector<std::string>)> done) override {
        dispatcher_.asyncMain([done, players] { done(players); });
    }
    void isAnyPlaying(const std::vector<std::string>&, std::function<void(bool)> done) override {
        dispatcher_.asyncMain([done] { done(true); });
    }

  private:
    Dispatcher& dispatcher_;
};

// Settings changes from several threads while the main loop polls: the timer is swapped
// under its lock and a switched-off monitor ends up silent, whatever the interleaving.
TEST(AudioMonitorStress, SettingsChangesFromManyThreadsWhilePolling) {
    test::TempHome home;
    RunLoop mainLoop;
    std::thread mainThread([&] { mainLoop.run(); });
    {
        ThreadedDispatcher dispatcher(mainLoop);
        test::SettingsWorld world(dispatcher, home.configDir() / "settings.json");
        BusyPlayers players(dispatcher);
        world.store.setBool("autoMuteOnMusicPlayback", true);

        std::unique_ptr<AudioMonitor> monitor;
        dispatcher.syncMain([&] {
            monitor =
                std::make_unique<AudioMonitor>(dispatcher, world.center, world.settings, players);
        });
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < 60; ++i) {
                    world.settings.setAutoMuteOnMusicPlayback((i + t) % 3 != 0);
                    volatile bool seen = monitor->isMusicAppPlaying();
                    (void)seen;
                }
            });
        }
        for (auto& writer : writers) {
            writer.join();
        }
        world.settings.setAutoMuteOnMusicPlayback(false);
        // Let any answer still on its way arrive: it must be dropped.
        dispatcher.syncMain([] {});
        dispatcher.syncMain([] {});
        EXPECT_FALSE(monitor->isMusicAppPlaying());
        dispatcher.syncMain([&] { monitor.reset(); });
    }
    mainLoop.quit();
    mainThread.join();
}

}  // namespace
}  // namespace clatterly
