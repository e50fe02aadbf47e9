#pragma once

#include "base/Uuid.h"
#include "monitors/AudioDeviceManager.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clatterly {

class GlobalShortcutFacility;
class LocalizationManager;
class NotificationCenter;
class SettingsManager;
class SoundpackRegistryService;
class UtilityManager;
class Workspace;

// What the settings window reads and changes, handed in by the composition root. The
// entries that need the sound engine or the device list are functions, so that opening
// the window makes them only when a page first needs them.
struct SettingsWindowServices {
    NotificationCenter& center;
    SettingsManager& settings;
    LocalizationManager& localization;
    UtilityManager& utility;
    GlobalShortcutFacility& shortcuts;
    Workspace& workspace;

    // The sound server's output devices, in its order.
    std::function<std::vector<AudioDevice>()> availableDevices;
    // The key under which the volume of the output device in use is stored.
    std::function<std::string()> currentDeviceKey;
    // A catalogue service for the soundpacks page, which owns it while it lives.
    std::function<std::unique_ptr<SoundpackRegistryService>()> makeRegistryService;
    // Imports a ".clatterly" archive the way an archive opened with the program is.
    std::function<void(const std::filesystem::path&)> importArchive;
    // Sounds a short phrase (a few clicks for a mouse pack) in the installed pack with this id
    // through the running engine, leaving the selection as it is. Returns at once; the sound
    // follows.
    std::function<void(const Uuid&)> previewSoundpack;
    // Creates the custom soundpack folder if needed and shows it in the file browser.
    std::function<void()> openSoundpacksFolder;

    std::string appName;
    std::string appVersion;
    std::string siteBaseURL;
    // The application icon shown on the General page, when there is one.
    std::optional<std::filesystem::path> appIconFile;

    // What the top of the General page warns about; an empty function never warns.
    // Whether no tray host shows Clatterly's icon (re-read on "trayHostDidChange"), and
    // whether the session is GNOME's, whose top bar needs an extension for tray icons.
    std::function<bool()> trayHostMissing;
    bool gnomeSession = false;
    // Whether key sounds are off for lack of access to the input devices (re-read on
    // "inputPermissionDidChange"); Grant Access then names this user in its command.
    std::function<bool()> inputAccessMissing;
    std::string userName;
    // Ends Clatterly; without it the page offers no Quit.
    std::function<void()> quit;
};

}  // namespace clatterly
