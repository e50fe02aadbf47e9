#pragma once

#include "base/NotificationCenter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace clatterly {

class Dispatcher;
class MediaPlayers;
class SettingsManager;
class Timer;

// A music player whose playback mutes the key sounds.
struct MonitoredApp {
    std::string playerId;  // the media-player id, as MediaPlayers names it
    std::string name;      // for people
};

// Finds out every 3 seconds, while "autoMuteOnMusicPlayback" is on, whether one of the
// listed music players is playing, and publishes the answer as isMusicAppPlaying for the
// input trackers. It mutes nothing itself. Only running players are asked, and none at
// all when no listed player runs.
class AudioMonitor {
  public:
    static constexpr double pollInterval = 3.0;

    // Starts polling at once when the option is on (the first answer does not wait for
    // the first tick).
    AudioMonitor(Dispatcher& dispatcher, NotificationCenter& center, SettingsManager& settings,
                 MediaPlayers& players);
    ~AudioMonitor();

    AudioMonitor(const AudioMonitor&) = delete;
    AudioMonitor& operator=(const AudioMonitor&) = delete;

    // The last poll's answer; false whenever polling is off. Any thread, no lock.
    bool isMusicAppPlaying() const { return isMusicAppPlaying_.load(std::memory_order_relaxed); }

    // The listed players in the order they are asked: the desktop music players, then
    // Spotify, then VLC.
    const std::vector<MonitoredApp>& monitoredApps() const { return monitoredApps_; }

    // (Re)starts the 3-second cycle and clears isMusicAppPlaying until the next answer.
    // Any thread.
    void startMonitoring();
    // Stops polling and clears isMusicAppPlaying. Any thread.
    void stopMonitoring();

    // One poll; `done` receives the answer on the main thread. Main thread.
    void checkMusicPlaying(std::function<void(bool playing)> done);

    // "settingsDidChange", on the posting thread: polling follows the option.
    void handleSettingsChanged();

  private:
    void poll(uint64_t generation);

    Dispatcher& dispatcher_;
    NotificationCenter& center_;
    SettingsManager& settings_;
    MediaPlayers& players_;

    std::atomic<bool> isMusicAppPlaying_{false};
    std::vector<MonitoredApp> monitoredApps_;

    // Guards the timer and the generation, which tells a poll of the current cycle from a
    // late answer to one that a restart or stop has overtaken.
    std::mutex mutex_;
    std::shared_ptr<Timer> timer_;
    uint64_t generation_ = 0;

    bool pollInFlight_ = false;  // main thread
    std::shared_ptr<AudioMonitor*> self_;
    ScopedObserver settingsObserver_;
};

}  // namespace clatterly
