/*
 * Counts posts of three settings notifications and records key and mouse sound requests, so a test
 * can check what was asked for. The constructor subscribes to the center, the closures handed out
 * append to the recorded lists, and the getters return copies. One mutex guards counts and lists,
 * so requests may come from another thread.
 */
#include "support/InputTestWorld.h"

#include "settings/SettingsEngine.h"

namespace clatterly::test {

InputTestWorld::InputTestWorld() {
    for (const char* name :
         {SettingsEngine::cleaningModeDidChange, SettingsEngine::appStateDidChange,
          SettingsEngine::mouseSoundDidChange}) {
        // The name is captured by value: the loop variable is gone by the time a post arrives.
        observers_.emplace_back(center, center.addObserver(name, [this, name] { count(name); }));
    }
}

void InputTestWorld::count(const char* name) {
    std::lock_guard lock(mutex_);
    posts_[name]++;
}

int InputTestWorld::posts(const char* name) const {
    std::lock_guard lock(mutex_);
    auto it = posts_.find(name);
    return it == posts_.end() ? 0 : it->second;
}

// The closure holds `this`, so the world must outlive its callers. Time and sound are added under
// one lock, which keeps both lists in step.
std::function<void(int64_t, bool, double)> InputTestWorld::playKeySound() {
    return [this](int64_t code, bool down, double eventTimeMs) {
        std::lock_guard lock(mutex_);
        soundEventTimes_.push_back(eventTimeMs);
        keySounds_.push_back({code, down});
    };
}

std::function<void(MouseButtonEvent, double)> InputTestWorld::playMouseSound() {
    return [this](MouseButtonEvent event, double eventTimeMs) {
        std::lock_guard lock(mutex_);
        soundEventTimes_.push_back(eventTimeMs);
        mouseSounds_.push_back(event);
    };
}

std::function<bool()> InputTestWorld::isMusicAppPlaying() {
    return [this] { return musicPlaying.load(); };
}

std::vector<KeySound> InputTestWorld::keySounds() const {
    std::lock_guard lock(mutex_);
    return keySounds_;
}

std::vector<MouseButtonEvent> InputTestWorld::mouseSounds() const {
    std::lock_guard lock(mutex_);
    return mouseSounds_;
}

std::vector<double> InputTestWorld::soundEventTimes() const {
    std::lock_guard lock(mutex_);
    return soundEventTimes_;
}

}  // namespace clatterly::test
