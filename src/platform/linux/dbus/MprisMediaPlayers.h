#pragma once

#include "platform/MediaPlayers.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <map>
#include <string>

namespace clatterly {

// Media players over MPRIS on the session bus: the player "<id>" is the bus name
// "org.mpris.MediaPlayer2.<id>", or one of the names "org.mpris.MediaPlayer2.<id>.<suffix>"
// that players running several instances take (VLC's "vlc.instance1234"); it runs while
// such a name has an owner and plays while the PlaybackStatus of any of them is "Playing".
// No call ever asks the bus to start a player. Every call is asynchronous with a short timeout, so
// a hung player never holds up the main thread. Answers arrive through the Qt event loop of the
// thread that made the call (the main thread).
class MprisMediaPlayers final : public MediaPlayers {
  public:
    // How long a player may take to answer before it counts as not playing.
    static constexpr int callTimeoutMs = 1000;

    explicit MprisMediaPlayers(QDBusConnection connection);
    ~MprisMediaPlayers() override;

    void runningPlayers(const std::vector<std::string>& players,
                        std::function<void(std::vector<std::string> running)> done) override;
    void isAnyPlaying(const std::vector<std::string>& players,
                      std::function<void(bool playing)> done) override;

  private:
    QDBusConnection connection_;
    // The bus names each player had at the last runningPlayers answer. Main thread only.
    std::map<std::string, QStringList> busNames_;
    // Owns the pending calls; answers that come after the back end is gone are dropped.
    QObject context_;
};

}  // namespace clatterly
