/*
 * Gives typed access to the settings held in a SettingsStore. Getters read the store on every call
 * and turn missing or unusable values into defaults or bounded ones, so an outside edit cannot
 * push a bad number into the engine. Setters write first and post a notification afterwards, so
 * observers that re-read on it find the new value. Numbers are bounded on both paths, and those
 * that are not finite are refused before anything is written.
 */
#include "settings/SettingsManager.h"

#include "base/Log.h"
#include "base/NotificationCenter.h"
#include "base/StdoutChannel.h"
#include "platform/LoginItem.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsStore.h"

#include <algorithm>
#include <cmath>

namespace clatterly {

namespace {
// These strings are the keys in the stored settings, so changing one orphans the values users have
// saved. OfflineRenderer::render also writes several of them literally.
constexpr const char* kOpenAtLogin = "openAtLogin";
constexpr const char* kDisableModifierKeys = "disableModifierKeys";
constexpr const char* kIgnoreRapidKeyEvents = "ignoreRapidKeyEvents";
constexpr const char* kAutoMuteOnMusicPlayback = "autoMuteOnMusicPlayback";
constexpr const char* kMouseSoundEnabled = "mouseSoundEnabled";
constexpr const char* kAutoEnableOnHeadphone = "autoEnableOnHeadphone";
constexpr const char* kCutPreviousKeySound = "cutPreviousKeySound";
constexpr const char* kIdleTimeoutSeconds = "idleTimeoutSeconds";
constexpr const char* kAudioBufferSize = "audioBufferSize";
constexpr const char* kPitchVariation = "pitchVariation";
constexpr const char* kSelectedAudioDeviceUID = "selectedAudioDeviceUID";
constexpr const char* kPerDeviceVolume = "perDeviceVolume";

// A number that is not finite cannot be stored (JSON has no form for it) and would only
// silence or deafen the engine; the setter that got one leaves everything as it was.
bool refuseUnlessFinite(double value, const char* key) {
    if (std::isfinite(value)) {
        return false;
    }
    settingsLog.error("Refused to store a number that is not finite under '%s'", key);
    return true;
}

// Like the two helpers below, it needs a finite argument: every comparison with NaN is false, so
// std::clamp would let it through. The callers check first.
double boundedIdleTimeout(double seconds) {
    return std::clamp(seconds, 0.0, SettingsManager::maxIdleTimeoutSeconds);
}

// Takes a double so that clamping comes before narrowing: a stored 1e300 becomes the maximum
// instead of overflowing a float.
float boundedPitchVariation(double variation) {
    return static_cast<float>(
        std::clamp(variation, 0.0, static_cast<double>(SettingsManager::maxPitchVariation)));
}

float boundedVolume(double volume) {
    return static_cast<float>(std::clamp(volume, 0.0, 1.0));
}

}  // namespace

// Does not touch the store, so values put there before construction, as render does, count just
// like later ones.
SettingsManager::SettingsManager(SettingsStore& store, NotificationCenter& center,
                                 AppStateManager& appState, LoginItem& loginItem)
    : store_(store), center_(center), appState_(appState), loginItem_(loginItem) {}

// The fallback stands in only for a missing key; a stored value of another type is coerced.
bool SettingsManager::boolOrDefault(const char* key, bool fallback) const {
    auto value = store_.object(key);
    return value ? SettingsStore::coerceBool(*value) : fallback;
}

bool SettingsManager::openAtLogin() const {
    return boolOrDefault(kOpenAtLogin, false);
}
bool SettingsManager::disableModifierKeys() const {
    return boolOrDefault(kDisableModifierKeys, false);
}
bool SettingsManager::ignoreRapidKeyEvents() const {
    return boolOrDefault(kIgnoreRapidKeyEvents, false);
}
bool SettingsManager::autoMuteOnMusicPlayback() const {
    return boolOrDefault(kAutoMuteOnMusicPlayback, false);
}
bool SettingsManager::mouseSoundEnabled() const {
    return boolOrDefault(kMouseSoundEnabled, false);
}
bool SettingsManager::autoEnableOnHeadphone() const {
    return boolOrDefault(kAutoEnableOnHeadphone, false);
}

bool SettingsManager::cutPreviousKeySound() const {
    // Only a real boolean counts; anything else keeps the default.
    auto value = store_.object(kCutPreviousKeySound);
    // A stored 0 or "false" therefore reads as true.
    return value && value->is_boolean() ? value->get<bool>() : true;
}

double SettingsManager::idleTimeoutSeconds() const {
    auto value = store_.object(kIdleTimeoutSeconds);
    const double seconds = value ? SettingsStore::coerceDouble(*value) : defaultIdleTimeoutSeconds;
    // A finite value out of range moves to the nearest bound, so -5 reads as 0; one that is not
    // finite gives the default.
    return std::isfinite(seconds) ? boundedIdleTimeout(seconds) : defaultIdleTimeoutSeconds;
}

uint32_t SettingsManager::audioBufferSize() const {
    auto value = store_.object(kAudioBufferSize);
    if (!value) {
        return defaultAudioBufferSize;
    }
    // Only an outside edit can store a size outside the offered range (0, a string, four
    // billion frames); the engine would stay silent or allocate gigabytes, so it reads as
    // the default.
    const int64_t frames = SettingsStore::coerceInteger(*value);
    // Compared as 64-bit before the cast: 4294967552 would otherwise wrap to 256 and could pass
    // for a real size.
    if (frames < minAudioBufferSize || frames > maxAudioBufferSize) {
        return defaultAudioBufferSize;
    }
    return static_cast<uint32_t>(frames);
}

float SettingsManager::pitchVariation() const {
    auto value = store_.object(kPitchVariation);
    if (!value) {
        return defaultPitchVariation;
    }
    const double variation = SettingsStore::coerceDouble(*value);
    return std::isfinite(variation) ? boundedPitchVariation(variation) : defaultPitchVariation;
}

std::optional<std::string> SettingsManager::selectedAudioDeviceUID() const {
    return store_.stringValue(kSelectedAudioDeviceUID);
}

// For example, {"a": 50, "b": 0.5} reads as a = 1 and b = 0.5, while {"a": "x", "b": 0.5} reads as
// empty, which puts both devices on the default volume.
std::map<std::string, float> SettingsManager::perDeviceVolume() const {
    auto value = store_.object(kPerDeviceVolume);
    std::map<std::string, float> volumes;
    if (!value || !value->is_object()) {
        return volumes;
    }
    for (const auto& [key, entry] : value->items()) {
        // One unreadable value makes the whole dictionary unreadable.
        if (!entry.is_number()) {
            return {};
        }
        // A volume of 50 or -1 would play as full-scale or phase-inverted bursts; one that
        // is not finite counts as no entry, so that device reads the default.
        const double volume = entry.get<double>();
        if (std::isfinite(volume)) {
            volumes[key] = boundedVolume(volume);
        }
    }
    return volumes;
}

// `key` is the device's UID as used in the stored dictionary. Every call parses that dictionary
// again, so a change in the store shows at once.
float SettingsManager::volumeForDevice(const std::string& key) const {
    const auto volumes = perDeviceVolume();
    auto it = volumes.find(key);
    return it == volumes.end() ? defaultDeviceVolume : it->second;
}

// The write has to come first: the notification carries no value, and observers read the store
// again.
void SettingsManager::storeBoolAndNotify(const char* key, bool value) {
    store_.setBool(key, value);
    center_.post(SettingsEngine::settingsDidChange);
}

// If the login item cannot be changed, that is only reported; the stored value stays and the
// notification still goes out.
void SettingsManager::setOpenAtLogin(bool enabled) {
    store_.setBool(kOpenAtLogin, enabled);
    setLoginItemEnabled(enabled);
    center_.post(SettingsEngine::settingsDidChange);
}

void SettingsManager::setDisableModifierKeys(bool disabled) {
    storeBoolAndNotify(kDisableModifierKeys, disabled);
}

void SettingsManager::setIgnoreRapidKeyEvents(bool ignore) {
    storeBoolAndNotify(kIgnoreRapidKeyEvents, ignore);
}

void SettingsManager::setAutoMuteOnMusicPlayback(bool mute) {
    storeBoolAndNotify(kAutoMuteOnMusicPlayback, mute);
}

// Posts its own notification, so storeBoolAndNotify does not fit here. Code that observes
// settingsDidChange alone does not hear of this switch.
void SettingsManager::setMouseSoundEnabled(bool enabled) {
    store_.setBool(kMouseSoundEnabled, enabled);
    center_.post(SettingsEngine::mouseSoundDidChange);
}

void SettingsManager::setAutoEnableOnHeadphone(bool enabled) {
    // The headphone detector observes the switch and sets the enabled state.
    storeBoolAndNotify(kAutoEnableOnHeadphone, enabled);
}

void SettingsManager::setIdleTimeoutSeconds(double seconds) {
    // A refused value also posts nothing, so observers do not re-read for a change that never
    // happened.
    if (refuseUnlessFinite(seconds, kIdleTimeoutSeconds)) {
        return;
    }
    store_.setDouble(kIdleTimeoutSeconds, boundedIdleTimeout(seconds));
    center_.post(SettingsEngine::settingsDidChange);
}

void SettingsManager::setAudioBufferSize(uint32_t frames) {
    // Clamping on the way in means the getter returns what was stored. A 0 passed here becomes the
    // minimum size, whereas a 0 edited into the file reads as the default.
    store_.setInteger(kAudioBufferSize, std::clamp(frames, minAudioBufferSize, maxAudioBufferSize));
    center_.post(SettingsEngine::settingsDidChange);
}

void SettingsManager::setPitchVariation(float variation) {
    if (refuseUnlessFinite(variation, kPitchVariation)) {
        return;
    }
    store_.setFloat(kPitchVariation, boundedPitchVariation(variation));
    center_.post(SettingsEngine::settingsDidChange);
}

// No uid removes the key instead of storing an empty value, so the getter again finds nothing
// selected.
void SettingsManager::setSelectedAudioDeviceUID(const std::optional<std::string>& uid) {
    if (uid) {
        store_.setString(kSelectedAudioDeviceUID, *uid);
    } else {
        store_.remove(kSelectedAudioDeviceUID);
    }
    center_.post(SettingsEngine::audioDeviceDidChange);
}

void SettingsManager::setVolumeForDevice(float volume, const std::string& key) {
    // NaN would pass the clamp below and be stored as null, which makes every device's
    // volume unreadable.
    if (refuseUnlessFinite(volume, kPerDeviceVolume)) {
        return;
    }
    const float clamped = boundedVolume(volume);
    std::map<std::string, double> stored;
    // The dictionary is written back whole, so the other devices' entries must be carried over.
    // They pass through perDeviceVolume and come out bounded, without those that are not finite.
    // If the old dictionary was unreadable, the new one holds just this device.
    for (const auto& [name, value] : perDeviceVolume()) {
        stored[name] = value;
    }
    stored[key] = clamped;
    store_.setDictionary(kPerDeviceVolume, stored);
    center_.post(SettingsEngine::volumeDidChange);
}

// Flips the stored value and returns the new one. A missing key counts as false here, so this
// suits only switches that are off by default: cutPreviousKeySound is on by default, and its first
// toggle would store true and change nothing.
bool SettingsManager::toggle(const char* key) {
    const bool value = !boolOrDefault(key, false);
    storeBoolAndNotify(key, value);
    return value;
}

// Cannot go through toggle, because the login item has to change as well, between the write and
// the notification.
bool SettingsManager::toggleOpenAtLogin() {
    const bool value = !openAtLogin();
    store_.setBool(kOpenAtLogin, value);
    setLoginItemEnabled(value);
    center_.post(SettingsEngine::settingsDidChange);
    return value;
}

bool SettingsManager::toggleDisableModifierKeys() {
    return toggle(kDisableModifierKeys);
}

bool SettingsManager::toggleIgnoreRapidKeyEvents() {
    return toggle(kIgnoreRapidKeyEvents);
}

bool SettingsManager::toggleAutoMuteOnMusicPlayback() {
    return toggle(kAutoMuteOnMusicPlayback);
}

// Failure goes to standard output and not to the caller, so both callers carry on and post their
// notification either way.
void SettingsManager::setLoginItemEnabled(bool enable) {
    if (const Status changed = loginItem_.setEnabled(enable); !changed) {
        StdoutChannel::writeLine(std::string("Failed to ") + (enable ? "enable" : "disable") +
                                 " login item: " + changed.error().message);
    }
}

}  // namespace clatterly
