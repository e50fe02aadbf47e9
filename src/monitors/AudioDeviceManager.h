#pragma once

#include "base/Dispatcher.h"
#include "base/NotificationCenter.h"
#include "platform/AudioSystem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clatterly {

// How a chosen output device that is not there is reported (status, log): playback stays
// silent rather than moving to another device.
inline std::string disconnectedDeviceText(const std::string& name) {
    return name + " \u2014 disconnected, silent until it returns";
}

// An output device: its persistent UID (what "selectedAudioDeviceUID" stores), the name
// people read, and the numeric id of the running sound server.
struct AudioDevice {
    std::string id;
    std::string name;
    AudioDeviceID deviceID = 0;

    bool operator==(const AudioDevice&) const = default;
};

// Keeps the list of output devices and announces changes: "audioDeviceListDidChange" once
// a burst of device-list changes has been quiet for `debounceDelay`, and
// "systemDefaultAudioDeviceDidChange" for every default-device change. Both are posted on
// the main queue. Create and destroy on the main thread; the queries are safe from any
// thread.
class AudioDeviceManager {
  public:
    static constexpr double debounceDelay = 0.5;

    // Enumerates once, on the calling thread.
    AudioDeviceManager(AudioSystem& audioSystem, Dispatcher& dispatcher,
                       NotificationCenter& center);
    ~AudioDeviceManager();

    AudioDeviceManager(const AudioDeviceManager&) = delete;
    AudioDeviceManager& operator=(const AudioDeviceManager&) = delete;

    // A copy of the current list, in the order the server lists its devices.
    std::vector<AudioDevice> availableDevices() const;

    // The first listed device with this UID.
    std::optional<AudioDevice> deviceWithUID(const std::string& uid) const;

    // The name the device with this UID had when it was last listed; it may have gone
    // since. Nothing for a device not seen in this run.
    std::optional<std::string> lastKnownName(const std::string& uid) const;

    // Re-enumerates and replaces the list, on the calling thread.
    void refreshDevices();

    // Installs the two listeners; a second call does nothing. Main thread.
    void startMonitoring();
    // Removes the listeners and cancels a pending refresh. Main thread.
    void stopMonitoring();
    bool isMonitoring() const;

  private:
    void endMonitoring();
    // What the listeners (on the server's notification thread) reach; they hold it weakly
    // so a late notification after destruction finds nothing.
    struct Shared {
        Shared(Dispatcher& d, AudioDeviceManager* o) : dispatcher(d), owner(o) {}
        Dispatcher& dispatcher;
        AudioDeviceManager* owner;  // read and cleared on the main thread only
        std::mutex workItemLock;
        std::shared_ptr<Timer> deviceListChangeWorkItem;
    };

    static void deviceListListener(const std::weak_ptr<Shared>& weak);
    static void defaultDeviceListener(const std::weak_ptr<Shared>& weak);
    void handleDebouncedDeviceListChange();

    AudioSystem& audioSystem_;
    NotificationCenter& center_;

    mutable std::mutex deviceListLock_;
    std::vector<AudioDevice> availableDevices_;
    std::map<std::string, std::string> knownNames_;

    bool isMonitoring_ = false;
    std::optional<ListenerToken> deviceListListener_;
    std::optional<ListenerToken> defaultDeviceListener_;

    std::shared_ptr<Shared> shared_;
};

}  // namespace clatterly
