#include "monitors/AudioMonitor.h"

#include "base/ManualDispatcher.h"
#include "platform/MediaPlayers.h"
#include "support/SettingsWorld.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <set>

namespace clatterly {
namespace {

using Ids = std::vector<std::string>;

// Answers on the main queue from what the test says is running and playing; records
// every question.
class FakeMediaPlayers final : public MediaPlayers {
  public:
    explicit FakeMediaPlayers(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

    void runningPlayers(const Ids& players, std::function<void(Ids running)> done) override {
        runningQuestions.push_back(players);
        Ids answer;
        // Answer in reverse to show that the order of the answer does not matter.
        for (auto it = players.rbegin(); it != players.rend(); ++it) {
            if (running.count(*it) != 0) {
                answer.push_back(*it);
            }
        }
        dispatcher_.asyncMain([done, answer] { done(answer); });
    }

    void isAnyPlaying(const Ids& players, std::function<void(bool)> done) override {
        playingQuestions.push_back(players);
        bool any = false;
        for (const auto& id : players) {
            any = any || playing.count(id) != 0;
        }
        if (holdAnswers) {
            held.push_back([done, any] { done(any); });
        } else {
            dispatcher_.asyncMain([done, any] { done(any); });
        }
    }

    std::set<std::string> running;
    std::set<std::string> playing;
    bool holdAnswers = false;
    std::vector<std::function<void()>> held;
    std::vector<Ids> runningQuestions;
    std::vector<Ids> playingQuestions;

  private:
    Dispatcher& dispatcher_;
};

class AudioMonitorTest : public ::testing::Test {
  protected:
    std::unique_ptr<AudioMonitor> makeMonitor() {
        return std::make_unique<AudioMonitor>(dispatcher_, world_.center, world_.settings,
                                              players_);
    }

    test::TempHome home_;
    ManualDispatcher dispatcher_;
    test::SettingsWorld world_{dispatcher_, home_.configDir() / "settings.json"};
    FakeMediaPlayers players_{dispatcher_};
};

TEST_F(AudioMonitorTest, ListsTheDesktopPlayersThenSpotifyThenVlc) {
    auto monitor = makeMonitor();
    Ids ids;
    for (const auto& app : monitor->monitoredApps()) {
        ids.push_back(app.playerId);
    }
    EXPECT_EQ(ids, (Ids{"rhythmbox", "GnomeMusic", "elisa", "spotify", "vlc"}));
}

TEST_F(AudioMonitorTest, PollsAtOnceAtCreationWhenTheOptionIsOn) {
    world_.store.setBool("autoMuteOnMusicPlayback", true);
    players_.running = {"vlc", "rhythmbox"};
    players_.playing = {"vlc"};
    auto monitor = makeMonitor();
    EXPECT_FALSE(monitor->isMusicAppPlaying());
    dispatcher_.drain();
    EXPECT_TRUE(monitor->isMusicAppPlaying());
    // Only the running ones are asked, in the table's order.
    EXPECT_EQ(players_.playingQuestions, (std::vector<Ids>{{"rhythmbox", "vlc"}}));
    EXPECT_EQ(dispatcher_.pendingDelays(), (std::vector<double>{3.0}));
}

TEST_F(AudioMonitorTest, AsksNoPlayerWhenNoneRuns) {
    world_.store.setBool("autoMuteOnMusicPlayback", true);
    players_.running = {"totem"};
    auto monitor = makeMonitor();
    dispatcher_.advance(9.0);
    EXPECT_EQ(players_.runningQuestions.size(), 4u);  // at creation, 3 s, 6 s, 9 s
    EXPECT_TRUE(players_.playingQuestions.empty());
    EXPECT_FALSE(monitor->isMusicAppPlaying());
}

TEST_F(AudioMonitorTest, StaysIdleWhileTheOptionIsOff) {
    players_.running = {"spotify"};
    players_.playing = {"spotify"};
    auto monitor = makeMonitor();
    dispatcher_.advance(30.0);
    EXPECT_TRUE(players_.runningQuestions.empty());
    EXPECT_FALSE(monitor->isMusicAppPlaying());
}

TEST_F(AudioMonitorTest, FollowsTheOptionOnEverySettingsChange) {
    players_.running = {"spotify"};
    players_.playing = {"spotify"};
    auto monitor = makeMonitor();

    // Switching on starts the cycle; the first answer comes with the first tick.
    world_.settings.setAutoMuteOnMusicPlayback(true);
    dispatcher_.advance(2.9);
    EXPECT_TRUE(players_.runningQuestions.empty());
    EXPECT_FALSE(monitor->isMusicAppPlaying());
    dispatcher_.advance(0.1);
    EXPECT_TRUE(monitor->isMusicAppPlaying());

    // Any other change restarts the cycle and clears the answer until the next tick.
    world_.settings.setDisableModifierKeys(true);
    EXPECT_FALSE(monitor->isMusicAppPlaying());
    dispatcher_.advance(2.9);
    EXPECT_FALSE(monitor->isMusicAppPlaying());
    dispatcher_.advance(0.1);
    EXPECT_TRUE(monitor->isMusicAppPlaying());

    // Switching off clears it at once and stops asking.
    world_.settings.setAutoMuteOnMusicPlayback(false);
    EXPECT_FALSE(monitor->isMusicAppPlaying());
    const size_t asked = players_.runningQuestions.size();
    dispatcher_.advance(30.0);
    EXPECT_EQ(players_.runningQuestions.size(), asked);
    EXPECT_EQ(dispatcher_.pendingCount(), 0u);
}

TEST_F(AudioMonitorTest, AnAnswerOvertakenByAStopIsDropped) {
    world_.store.setBool("autoMuteOnMusicPlayback", true);
    players_.running = {"elisa"};
    players_.playing = {"elisa"};
    players_.holdAnswers = true;
    auto monitor = makeMonitor();
    dispatcher_.drain();
    ASSERT_EQ(players_.held.size(), 1u);

    // While the answer is out, further ticks do not ask again.
    dispatcher_.advance(6.0);
    EXPECT_EQ(players_.playingQuestions.size(), 1u);

    world_.settings.setAutoMuteOnMusicPlayback(false);
    players_.held[0]();
    EXPECT_FALSE(monitor->isMusicAppPlaying());
}

}  // namespace
}  // namespace clatterly
