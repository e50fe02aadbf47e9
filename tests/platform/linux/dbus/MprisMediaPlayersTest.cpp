/*
 * Asks the player lookup which MPRIS players run and whether one plays, with fake players owning
 * names on a private session bus. Both questions answer through callbacks, which the fixture's
 * helpers wait for and return as values. The fakes count status queries, so the tests also pin
 * down how many players were disturbed to get an answer. The last test puts the lookup beneath the
 * music monitor and steps its polling by hand.
 */
#include "platform/linux/dbus/MprisMediaPlayers.h"

#include "base/ManualDispatcher.h"
#include "monitors/AudioMonitor.h"
#include "support/DbusSession.h"
#include "support/FakeDbusServices.h"
#include "support/QtApplication.h"
#include "support/SettingsWorld.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <optional>

namespace clatterly {
namespace {

namespace fs = std::filesystem;
using namespace test;
using Ids = std::vector<std::string>;

class MprisMediaPlayersTest : public ::testing::Test {
  protected:
    MprisMediaPlayersTest() { ensureQtApplication(); }

    Ids running(const Ids& asked) {
        std::optional<Ids> answer;
        players_.runningPlayers(asked, [&](Ids ids) { answer = ids; });
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
        // The placeholder keeps a timeout apart from a genuine empty list, which is a valid
        // answer.
        return answer.value_or(Ids{"no answer"});
    }

    // A timeout gives an empty optional, unequal to both true and false, so expecting false also
    // proves that an answer came.
    std::optional<bool> playing(const Ids& asked) {
        std::optional<bool> answer;
        players_.isAnyPlaying(asked, [&](bool value) { answer = value; });
        waitFor([&] { return answer.has_value(); });
        return answer;
    }

    DbusSession session_;
    BusConnection client_{session_.address()};
    MprisMediaPlayers players_{client_.get()};
};

TEST_F(MprisMediaPlayersTest, APlayerRunsWhileItsNameHasAnOwner) {
    ASSERT_TRUE(session_.running());
    FakeMprisPlayer vlc(session_.address(), "vlc", "Paused");
    auto elisa = std::make_unique<FakeMprisPlayer>(session_.address(), "elisa", "Stopped");
    ASSERT_TRUE(vlc.registered() && elisa->registered());

    EXPECT_EQ(running({"rhythmbox", "elisa", "spotify", "vlc"}), (Ids{"elisa", "vlc"}));
    // Destroying the fake gives up its bus name, so the same question now finds only vlc.
    elisa.reset();
    EXPECT_EQ(running({"rhythmbox", "elisa", "spotify", "vlc"}), (Ids{"vlc"}));
    EXPECT_EQ(vlc.statusQueries(), 0);  // knowing who runs asks no player
}

TEST_F(MprisMediaPlayersTest, PlayingMeansPlaybackStatusPlaying) {
    FakeMprisPlayer vlc(session_.address(), "vlc", "Paused");
    FakeMprisPlayer spotify(session_.address(), "spotify", "Stopped");
    EXPECT_EQ(playing({"spotify", "vlc"}), false);
    spotify.setStatus("Playing");
    EXPECT_EQ(playing({"spotify", "vlc"}), true);
    // Spotify is still playing here, but only the players asked about count.
    EXPECT_EQ(playing({"vlc"}), false);
    // A player that went away in the meantime just counts as silent.
    EXPECT_EQ(playing({"vlc", "elisa"}), false);
}

TEST_F(MprisMediaPlayersTest, AHungPlayerCountsAsNotPlaying) {
    // Its status is Playing, so the false below can only come from the missing reply. The query
    // count of 1 shows that it really was asked.
    FakeMprisPlayer hung(session_.address(), "vlc", "Playing");
    hung.setHung(true);
    FakeMprisPlayer paused(session_.address(), "elisa", "Paused");
    EXPECT_EQ(playing({"elisa", "vlc"}), false);
    EXPECT_EQ(hung.statusQueries(), 1);
}

TEST_F(MprisMediaPlayersTest, PlayersWithInstanceNamesAreFound) {
    FakeMprisPlayer vlc(session_.address(), "vlc.instance1234", "Playing");
    // Shares the first letters of vlc but has no dot after them, so it is a different player and
    // must not even be queried.
    FakeMprisPlayer lookalike(session_.address(), "vlcx", "Playing");
    ASSERT_TRUE(vlc.registered() && lookalike.registered());
    // The answer uses the name that was asked for, without the instance suffix.
    EXPECT_EQ(running({"vlc", "spotify"}), (Ids{"vlc"}));
    EXPECT_EQ(playing({"vlc"}), true);
    EXPECT_EQ(vlc.statusQueries(), 1);
    EXPECT_EQ(lookalike.statusQueries(), 0);
}

TEST_F(MprisMediaPlayersTest, AskingNeverStartsAPlayer) {
    // The bus could start Spotify on demand; a poll racing its quit must not do that.
    const fs::path started = session_.serviceDirectory() / "started";
    // Makes the name startable by the bus. Starting it would only touch a marker file, whose
    // presence would give the start away.
    writeFile(session_.serviceDirectory() / "spotify.service",
              "[D-BUS Service]\nName=org.mpris.MediaPlayer2.spotify\nExec=/usr/bin/touch " +
                  started.string() + "\n");
    EXPECT_EQ(playing({"spotify"}), false);
    // This wait is meant to run out: it gives a late start time to leave its marker, so its result
    // is not checked.
    waitFor([&] { return fs::exists(started); }, 0.5);
    EXPECT_FALSE(fs::exists(started));
}

TEST_F(MprisMediaPlayersTest, WithoutABusNothingRunsOrPlays) {
    BusConnection nowhere("unix:path=/nonexistent/clatterly-bus");
    ASSERT_FALSE(nowhere.isConnected());
    MprisMediaPlayers players(nowhere.get());
    std::optional<Ids> runningAnswer;
    std::optional<bool> playingAnswer;
    players.runningPlayers({"vlc"}, [&](Ids ids) { runningAnswer = ids; });
    players.isAnyPlaying({"vlc"}, [&](bool value) { playingAnswer = value; });
    // Never from inside the call.
    EXPECT_FALSE(runningAnswer || playingAnswer);
    // Even with no bus both callbacks must still come, later, with an empty list and false.
    ASSERT_TRUE(waitFor([&] { return runningAnswer && playingAnswer; }));
    EXPECT_EQ(*runningAnswer, Ids{});
    EXPECT_FALSE(*playingAnswer);
}

TEST_F(MprisMediaPlayersTest, AFakePlayerDrivesTheMusicMonitor) {
    TempHome home;
    ManualDispatcher dispatcher;
    SettingsWorld world(dispatcher, home.configDir() / "settings.json");
    // Set before the monitor is constructed, so that it starts with the feature on.
    world.store.setBool("autoMuteOnMusicPlayback", true);

    FakeMprisPlayer spotify(session_.address(), "spotify", "Playing");
    AudioMonitor monitor(dispatcher, world.center, world.settings, players_);
    dispatcher.drain();
    EXPECT_TRUE(waitFor([&] { return monitor.isMusicAppPlaying(); }));

    spotify.setStatus("Paused");
    dispatcher.advance(AudioMonitor::pollInterval);
    EXPECT_TRUE(waitFor([&] { return !monitor.isMusicAppPlaying(); }));
    // One query for the first check and one after the interval: each poll asks the player once.
    EXPECT_EQ(spotify.statusQueries(), 2);
}

}  // namespace
}  // namespace clatterly
