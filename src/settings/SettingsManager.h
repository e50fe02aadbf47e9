#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace clatterly {

class AppStateManager;
class LoginItem;
class NotificationCenter;
class SettingsStore;

// Typed access to every user setting, with the defaults applied on read and a change
// notification posted after every write. Holds no state of its own: every read goes to
// the store, so a value written anywhere is seen by the next read. Any thread.
//
// The file can be edited by hand, so numbers are checked on the way in and on the way out
// alike: a value that is not finite is refused by the setters (nothing stored, nothing
// posted) and reads as the default; a finite one is held to the range below.
class SettingsManager {
  public:
    static constexpr float defaultDeviceVolume = 0.5f;
    static constexpr uint32_t defaultAudioBufferSize = 256;
    static constexpr double defaultIdleTimeoutSeconds = 10;
    static constexpr float defaultPitchVariation = 0;

    // The sizes the settings window offers span this range; a stored size outside it reads
    // as the default, a size set outside it is clamped into it.
    static constexpr uint32_t minAudioBufferSize = 64;
    static constexpr uint32_t maxAudioBufferSize = 1024;
    // Longer idle timeouts are held to one day: for a timer that is "never" in practice.
    // Anything not above 0 reads as 0, which means the output never stops for idleness.
    static constexpr double maxIdleTimeoutSeconds = 24 * 60 * 60;
    // In semitones either way; the menu offers 0 to 10.
    static constexpr float maxPitchVariation = 10;

    SettingsManager(SettingsStore& store, NotificationCenter& center, AppStateManager& appState,
                    LoginItem& loginItem);

    bool openAtLogin() const;
    bool disableModifierKeys() const;
    bool ignoreRapidKeyEvents() const;
    bool autoMuteOnMusicPlayback() const;
    bool mouseSoundEnabled() const;
    bool autoEnableOnHeadphone() const;
    bool cutPreviousKeySound() const;
    double idleTimeoutSeconds() const;
    uint32_t audioBufferSize() const;
    float pitchVariation() const;
    std::optional<std::string> selectedAudioDeviceUID() const;
    std::map<std::string, float> perDeviceVolume() const;
    float volumeForDevice(const std::string& key) const;

    void setOpenAtLogin(bool enabled);
    void setDisableModifierKeys(bool disabled);
    void setIgnoreRapidKeyEvents(bool ignore);
    void setAutoMuteOnMusicPlayback(bool mute);
    void setMouseSoundEnabled(bool enabled);
    void setAutoEnableOnHeadphone(bool enabled);
    void setIdleTimeoutSeconds(double seconds);
    void setAudioBufferSize(uint32_t frames);
    void setPitchVariation(float variation);
    void setSelectedAudioDeviceUID(const std::optional<std::string>& uid);
    void setVolumeForDevice(float volume, const std::string& key);

    // The menu's toggles: store the negation, post settingsDidChange, return the new value.
    bool toggleOpenAtLogin();
    bool toggleDisableModifierKeys();
    bool toggleIgnoreRapidKeyEvents();
    bool toggleAutoMuteOnMusicPlayback();

    // Registers or unregisters the login item; a failure is reported on standard output
    // only, and the stored flag stays what the user chose.
    void setLoginItemEnabled(bool enable);

    SettingsStore& store() { return store_; }

  private:
    bool boolOrDefault(const char* key, bool fallback) const;
    void storeBoolAndNotify(const char* key, bool value);
    bool toggle(const char* key);

    SettingsStore& store_;
    NotificationCenter& center_;
    AppStateManager& appState_;
    LoginItem& loginItem_;
};

}  // namespace clatterly
