#pragma once

#include <functional>
#include <string>
#include <vector>

namespace clatterly {

// The desktop's media players, asked without ever starting one. A player is named by its
// media-player id ("rhythmbox", "spotify", "vlc"). Both questions are answered
// asynchronously: `done` is called exactly once, on the main thread, never from inside
// the call itself. Calls are made on the main thread.
class MediaPlayers {
  public:
    virtual ~MediaPlayers() = default;

    // Which of `players` are running now. Asking costs no player anything.
    virtual void runningPlayers(const std::vector<std::string>& players,
                                std::function<void(std::vector<std::string> running)> done) = 0;

    // Whether any of `players` is playing now. A player that does not answer counts as
    // not playing.
    virtual void isAnyPlaying(const std::vector<std::string>& players,
                              std::function<void(bool playing)> done) = 0;
};

}  // namespace clatterly
