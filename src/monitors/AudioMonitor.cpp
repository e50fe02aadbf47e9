/*
 * Polls the listed players from a repeating main-queue timer and keeps the last answer in an
 * atomic flag. A tick goes through poll to checkMusicPlaying, which asks first which players run
 * and then whether one of those is playing. Each start or stop raises generation_, and an answer
 * that carries an older number is dropped. Callbacks hold self_ weakly, so they find nothing once
 * the monitor is gone.
 */
#include "monitors/AudioMonitor.h"

#include "base/Dispatcher.h"
#include "base/MainThread.h"
#include "platform/MediaPlayers.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsManager.h"

#include <algorithm>

namespace clatterly {

AudioMonitor::AudioMonitor(Dispatcher& dispatcher, NotificationCenter& center,
                           SettingsManager& settings, MediaPlayers& players)
    : dispatcher_(dispatcher),
      center_(center),
      settings_(settings),
      players_(players),
      monitoredApps_{{"rhythmbox", "Rhythmbox"},
                     {"GnomeMusic", "GNOME Music"},
                     {"elisa", "Elisa"},
                     {"spotify", "Spotify"},
                     {"vlc", "VLC"}},
      self_(std::make_shared<AudioMonitor*>(this)) {
    settingsObserver_ =
        ScopedObserver(center_, center_.addObserver(SettingsEngine::settingsDidChange,
                                                    [this] { handleSettingsChanged(); }));
    if (settings_.autoMuteOnMusicPlayback()) {
        startMonitoring();
        // The timer first fires after a full pollInterval, so one poll is queued now. It carries
        // the current generation, so its answer is dropped if a settings change restarts or stops
        // the cycle first.
        uint64_t generation = 0;
        {
            std::lock_guard lock(mutex_);
            generation = generation_;
        }
        std::weak_ptr<AudioMonitor*> weak = self_;
        dispatcher_.asyncMain([weak, generation] {
            if (auto self = weak.lock()) {
                (*self)->poll(generation);
            }
        });
    }
}

AudioMonitor::~AudioMonitor() {
    // The subscription ends first, so a later settings change cannot create a new timer after the
    // cancel.
    settingsObserver_.reset();
    std::lock_guard lock(mutex_);
    if (timer_) {
        timer_->cancel();
    }
}

void AudioMonitor::startMonitoring() {
    std::lock_guard lock(mutex_);
    if (timer_) {
        timer_->cancel();
    }
    // The first start gives 1, a stop 2 and the next start 3, so a poll begun under 1 can no
    // longer write the flag.
    const uint64_t generation = ++generation_;
    isMusicAppPlaying_ = false;
    std::weak_ptr<AudioMonitor*> weak = self_;
    timer_ = dispatcher_.makeTimer(Queue::Main, pollInterval, pollInterval, [weak, generation] {
        if (auto self = weak.lock()) {
            (*self)->poll(generation);
        }
    });
}

void AudioMonitor::stopMonitoring() {
    std::lock_guard lock(mutex_);
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    // Without this step an answer still under way could set the flag again after the stop.
    ++generation_;
    isMusicAppPlaying_ = false;
}

void AudioMonitor::handleSettingsChanged() {
    if (settings_.autoMuteOnMusicPlayback()) {
        startMonitoring();
    } else {
        stopMonitoring();
    }
}

void AudioMonitor::poll(uint64_t generation) {
    // A player that is slow to answer must not pile up queries behind it.
    if (pollInFlight_) {
        return;
    }
    pollInFlight_ = true;
    std::weak_ptr<AudioMonitor*> weak = self_;
    checkMusicPlaying([weak, generation](bool playing) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        AudioMonitor& monitor = **self;
        // Cleared even for an outdated answer; otherwise one overtaken poll would block the later
        // ones.
        monitor.pollInFlight_ = false;
        std::lock_guard lock(monitor.mutex_);
        // Compared under the lock that start and stop take, so neither can slip in between the
        // test and the write.
        if (generation == monitor.generation_) {
            monitor.isMusicAppPlaying_ = playing;
        }
    });
}

void AudioMonitor::checkMusicPlaying(std::function<void(bool playing)> done) {
    assertMainThread(dispatcher_);
    std::vector<std::string> listed;
    for (const auto& app : monitoredApps_) {
        listed.push_back(app.playerId);
    }
    std::weak_ptr<AudioMonitor*> weak = self_;
    players_.runningPlayers(
        listed, [weak, listed, done = std::move(done)](std::vector<std::string> running) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // Keep the table's order, whatever order the answer came in.
            std::vector<std::string> asked;
            for (const auto& id : listed) {
                if (std::find(running.begin(), running.end(), id) != running.end()) {
                    asked.push_back(id);
                }
            }
            // done must run here too, since poll relies on it to clear pollInFlight_.
            if (asked.empty()) {
                done(false);
                return;
            }
            (*self)->players_.isAnyPlaying(asked, done);
        });
}

}  // namespace clatterly
