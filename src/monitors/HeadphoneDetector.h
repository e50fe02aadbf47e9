#pragma once

#include "base/Dispatcher.h"
#include "base/NotificationCenter.h"
#include "platform/AudioSystem.h"

#include <memory>
#include <optional>

namespace clatterly {

class AppStateManager;
class AudioDeviceManager;
class SettingsManager;

// Implements "autoEnableOnHeadphone": while it is on, the system is switched on when
// headphones are connected and off when they are gone. Headphones are a Bluetooth output,
// else an output whose name says headphones ("headphon", "耳机"), else something plugged
// into the jack of the built-in output. It reacts to device-list and default-device changes
// and to jack events of the built-in output; with the option off it never touches the
// enabled state. Switching the option on decides at once: the enabled state becomes
// whether headphones are connected now (so with none the system turns off).
//
// Threads: create, start and destroy on the main thread, where every decision and every
// write of the enabled state happens (the notifications arrive there and the jack listener
// hops there). The two checks may be asked from any thread.
class HeadphoneDetector final {
  public:
    HeadphoneDetector(AudioSystem& audioSystem, AudioDeviceManager& deviceManager,
                      Dispatcher& dispatcher, NotificationCenter& center, SettingsManager& settings,
                      AppStateManager& appState);
    ~HeadphoneDetector();

    HeadphoneDetector(const HeadphoneDetector&) = delete;
    HeadphoneDetector& operator=(const HeadphoneDetector&) = delete;

    // Observes the device notifications, listens to the built-in output's jack and runs the
    // start-up check. A second call does nothing.
    void startMonitoring();
    bool isMonitoring() const { return isMonitoring_; }

    bool isBluetoothAudioConnected();
    bool isWiredHeadphoneConnected();
    // Bluetooth, or else wired.
    bool isHeadphoneConnected();

    // Observer entry points, on the main thread.
    void handleDeviceListChange();
    void handleDefaultDeviceChange();
    // After any settings change: switching "autoEnableOnHeadphone" on decides at once.
    void handleSettingsChange();

    // The built-in output whose jack is listened to (0: none).
    AudioDeviceID defaultDeviceID() const { return defaultDeviceID_; }

  private:
    // What the jack listener reaches from the sound server's thread; it holds it weakly,
    // and the main-thread work it posts finds no owner once the detector is gone.
    struct Shared {
        HeadphoneDetector* owner;
    };

    bool isJackConnected(AudioDeviceID device);
    void installJackListener();
    void removeJackListener();
    void runStartupCheck();
    void evaluateAfterChange();
    void setEnabled(bool enabled);

    AudioSystem& audioSystem_;
    AudioDeviceManager& deviceManager_;
    Dispatcher& dispatcher_;
    NotificationCenter& center_;
    SettingsManager& settings_;
    AppStateManager& appState_;

    bool isMonitoring_ = false;
    // The option as last seen, so only switching it on decides.
    bool optionOn_ = false;
    std::optional<ListenerToken> jackListener_;
    AudioDeviceID defaultDeviceID_ = 0;
    ScopedObserver deviceListObserver_;
    ScopedObserver defaultDeviceObserver_;
    ScopedObserver settingsObserver_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace clatterly
