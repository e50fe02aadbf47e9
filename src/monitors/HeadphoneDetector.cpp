/*
 * Makes the enabled state follow whether headphones are connected while the option is on. Device
 * notifications and a jack listener on one built-in output lead to evaluateAfterChange, which
 * writes only when state and connection differ; the start-up check and switching the option on
 * write the result directly. The connection is worked out afresh from the device manager's list
 * each time. Jack events arrive on another thread and reach the detector through shared_, whose
 * owner the destructor clears.
 */
#include "monitors/HeadphoneDetector.h"

#include "base/Log.h"
#include "base/MainThread.h"
#include "monitors/AudioDeviceManager.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsManager.h"

#include <algorithm>
#include <cctype>

namespace clatterly {

namespace {

// Lower-cases the ASCII letters only; the other bytes of UTF-8 names stay as they are,
// which is all the name test needs ("耳机" has no case).
std::string lowercased(std::string text) {
    // The unsigned parameter matters: where char is signed, UTF-8 bytes from 0x80 up would be
    // negative, pass the range test and give std::tolower a value it is not defined for.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
    });
    return text;
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

HeadphoneDetector::HeadphoneDetector(AudioSystem& audioSystem, AudioDeviceManager& deviceManager,
                                     Dispatcher& dispatcher, NotificationCenter& center,
                                     SettingsManager& settings, AppStateManager& appState)
    : audioSystem_(audioSystem),
      deviceManager_(deviceManager),
      dispatcher_(dispatcher),
      center_(center),
      settings_(settings),
      appState_(appState),
      optionOn_(settings.autoEnableOnHeadphone()),
      shared_(std::make_shared<Shared>(Shared{this})) {
    // Subscribed here rather than in startMonitoring, so switching the option on takes effect even
    // before monitoring starts.
    settingsObserver_ = ScopedObserver(
        center_,
        center_.addObserver(SettingsEngine::settingsDidChange, [this] { handleSettingsChange(); }));
}

HeadphoneDetector::~HeadphoneDetector() {
    settingsObserver_.reset();
    deviceListObserver_.reset();
    defaultDeviceObserver_.reset();
    removeJackListener();
    // Jack work already queued runs on this same main thread, so it finds either a live owner or
    // none, not a half-destroyed detector.
    shared_->owner = nullptr;
}

void HeadphoneDetector::startMonitoring() {
    assertMainThread(dispatcher_);
    if (isMonitoring_) {
        return;
    }
    deviceListObserver_ =
        ScopedObserver(center_, center_.addObserver(SettingsEngine::audioDeviceListDidChange,
                                                    [this] { handleDeviceListChange(); }));
    defaultDeviceObserver_ = ScopedObserver(
        center_, center_.addObserver(SettingsEngine::systemDefaultAudioDeviceDidChange,
                                     [this] { handleDefaultDeviceChange(); }));
    installJackListener();
    isMonitoring_ = true;
    audioLog.info("HeadphoneDetector: Started monitoring for headphones");
    // Runs after the observers and the listener are in place, so a change during the check still
    // leads to a new evaluation.
    runStartupCheck();
}

bool HeadphoneDetector::isBluetoothAudioConnected() {
    for (const auto& device : deviceManager_.availableDevices()) {
        if (device.deviceID == 0) {
            continue;
        }
        if (audioSystem_.transportType(device.deviceID) == TransportType::Bluetooth) {
            audioLog.debug("HeadphoneDetector: Found Bluetooth device: %s", device.name.c_str());
            return true;
        }
    }
    return false;
}

bool HeadphoneDetector::isWiredHeadphoneConnected() {
    for (const auto& device : deviceManager_.availableDevices()) {
        if (device.deviceID == 0) {
            continue;
        }
        // "USB Headphones" becomes "usb headphones" and matches "headphon". The transport is not
        // looked at, so a Bluetooth output with such a name counts here too.
        const std::string name = lowercased(device.name);
        if (name.find("headphon") != std::string::npos || name.find("耳机") != std::string::npos) {
            audioLog.debug("HeadphoneDetector: Found wired headphone device: %s",
                           device.name.c_str());
            return true;
        }
        if (audioSystem_.transportType(device.deviceID) == TransportType::BuiltIn &&
            isJackConnected(device.deviceID)) {
            audioLog.debug("HeadphoneDetector: Wired headphone detected via jack on %s",
                           device.name.c_str());
            return true;
        }
    }
    return false;
}

// The wired test, with its jack queries, runs only when no Bluetooth output is found.
bool HeadphoneDetector::isHeadphoneConnected() {
    return isBluetoothAudioConnected() || isWiredHeadphoneConnected();
}

bool HeadphoneDetector::isJackConnected(AudioDeviceID device) {
    // An empty answer, from a jack that cannot sense or a failed query, counts as not connected.
    if (audioSystem_.isJackConnected(device).value_or(false)) {
        audioLog.debug("HeadphoneDetector: Wired headphones detected via jack");
        return true;
    }
    return false;
}

void HeadphoneDetector::installJackListener() {
    std::optional<AudioDeviceID> builtIn;
    for (const auto& device : deviceManager_.availableDevices()) {
        if (device.deviceID != 0 &&
            audioSystem_.transportType(device.deviceID) == TransportType::BuiltIn) {
            // Only the first built-in output in list order is watched, while
            // isWiredHeadphoneConnected asks the jack of each one it reaches.
            builtIn = device.deviceID;
            break;
        }
    }
    if (!builtIn) {
        return;
    }
    defaultDeviceID_ = *builtIn;
    // A device whose jack cannot sense has nothing to listen to.
    if (!audioSystem_.isJackConnected(*builtIn).has_value()) {
        return;
    }
    std::weak_ptr<Shared> weak = shared_;
    // Captured by reference so the callback need not touch the detector from the server's thread;
    // the dispatcher must outlive the listener.
    Dispatcher& dispatcher = dispatcher_;
    const AudioDeviceID watched = *builtIn;
    jackListener_ =
        audioSystem_.addDeviceChangeListener([weak, &dispatcher, watched](AudioDeviceID device) {
            // The server's thread: only hop to the main queue.
            if (device != watched || weak.expired()) {
                return;
            }
            // The evaluation queries the AudioSystem, which a listener must not do synchronously.
            dispatcher.asyncMain([weak] {
                auto shared = weak.lock();
                if (shared && shared->owner != nullptr) {
                    shared->owner->evaluateAfterChange();
                }
            });
        });
    audioLog.debug("HeadphoneDetector: Jack listener added for device %u", watched);
}

void HeadphoneDetector::removeJackListener() {
    if (jackListener_ && defaultDeviceID_ != 0) {
        audioSystem_.removeListener(*jackListener_);
        jackListener_.reset();
        defaultDeviceID_ = 0;
    }
}

void HeadphoneDetector::runStartupCheck() {
    optionOn_ = settings_.autoEnableOnHeadphone();
    if (!optionOn_) {
        return;
    }
    const bool connected = isHeadphoneConnected();
    audioLog.info("HeadphoneDetector: Initial check - headphone connected: %s",
                  boolText(connected));
    // Written even when the state already matches, so a start with the option on also posts
    // appStateDidChange.
    setEnabled(connected);
}

// Acts on a difference only: connected and already enabled posts nothing. If the state was
// switched off by other means while headphones stay connected, the next device or jack event
// switches it on again.
void HeadphoneDetector::evaluateAfterChange() {
    if (!settings_.autoEnableOnHeadphone()) {
        return;
    }
    if (isHeadphoneConnected()) {
        if (!appState_.isEnabled()) {
            audioLog.info("HeadphoneDetector: Headphone connected, enabling Clatterly");
            setEnabled(true);
        }
    } else if (appState_.isEnabled()) {
        audioLog.info("HeadphoneDetector: Headphone disconnected, disabling Clatterly");
        setEnabled(false);
    }
}

void HeadphoneDetector::setEnabled(bool enabled) {
    appState_.setEnabled(enabled);
    // Posted after the write, so observers that read the state see the new value.
    center_.post(SettingsEngine::appStateDidChange);
}

void HeadphoneDetector::handleDeviceListChange() {
    assertMainThread(dispatcher_);
    evaluateAfterChange();
}

void HeadphoneDetector::handleDefaultDeviceChange() {
    assertMainThread(dispatcher_);
    // Removal comes first because installing overwrites the stored token, and without it the old
    // listener could no longer be removed.
    removeJackListener();
    installJackListener();
    evaluateAfterChange();
}

void HeadphoneDetector::handleSettingsChange() {
    // Other settings post the same name; only the option's switch from off to on decides.
    const bool on = settings_.autoEnableOnHeadphone();
    // Off to on gives true. On to on, when some other setting changed, gives false, and on to off
    // only updates optionOn_ and leaves the enabled state as it is.
    const bool switchedOn = on && !optionOn_;
    optionOn_ = on;
    if (switchedOn) {
        assertMainThread(dispatcher_);
        setEnabled(isHeadphoneConnected());
    }
}

}  // namespace clatterly
