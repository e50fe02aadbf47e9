#pragma once

namespace clatterly {

// The names through which the parts announce changes to each other. Writers change a
// value, then post one of these with no payload; observers re-read what they need.
struct SettingsEngine {
    static constexpr const char* settingsDidChange = "settingsDidChange";
    static constexpr const char* appStateDidChange = "appStateDidChange";
    static constexpr const char* volumeDidChange = "volumeDidChange";
    static constexpr const char* audioDeviceDidChange = "audioDeviceDidChange";
    static constexpr const char* mouseSoundDidChange = "mouseSoundDidChange";
    static constexpr const char* cleaningModeDidChange = "cleaningModeDidChange";
    static constexpr const char* languageDidChange = "languageDidChange";
    static constexpr const char* soundpackLibraryDidChange = "soundpackLibraryDidChange";
    static constexpr const char* audioDeviceListDidChange = "audioDeviceListDidChange";
    static constexpr const char* systemDefaultAudioDeviceDidChange =
        "systemDefaultAudioDeviceDidChange";
    // AppStateManager::needsAuthorization changed (input capture started, or waits for
    // the permission to observe input).
    static constexpr const char* inputPermissionDidChange = "inputPermissionDidChange";
    // Whether a tray host shows Clatterly's icon changed (one appeared or went away).
    static constexpr const char* trayHostDidChange = "trayHostDidChange";
};

}  // namespace clatterly
