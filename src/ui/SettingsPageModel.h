#pragma once

#include "base/Uuid.h"
#include "control/Shortcut.h"
#include "monitors/AudioDeviceManager.h"
#include "soundpacks/Soundpack.h"
#include "soundpacks/SoundpackRegistry.h"
#include "ui/AppLanguage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace clatterly {

class LocalizationManager;

// What the settings window shows, worked out without a toolkit so it is tested on its own.

enum class SettingsTab { general, sound, soundpacks, shortcuts, utilities };

inline constexpr std::array<SettingsTab, 5> allSettingsTabs = {
    SettingsTab::general, SettingsTab::sound, SettingsTab::soundpacks, SettingsTab::shortcuts,
    SettingsTab::utilities};

// "general", "sound", ...: also the tab's object name in the window.
std::string_view rawValue(SettingsTab tab);
std::string tabTitle(SettingsTab tab, const LocalizationManager& text);
// The freedesktop icon-theme names that stand for the tab, best first.
std::vector<std::string> tabIconNames(SettingsTab tab);

// The output picker's own item for the desktop's default device.
inline constexpr const char* systemDefaultDeviceTag = "system-default";

// The devices the output picker lists after "System Default": the sound server's devices
// without any "system-default" entry, preceded by a placeholder named
// unknownDisconnectedDeviceTitle when the saved device is not among them.
std::vector<AudioDevice> settingsDeviceList(const std::vector<AudioDevice>& devices,
                                            const std::optional<std::string>& savedDeviceUID,
                                            const LocalizationManager& text);

template <class T>
struct PickerOption {
    std::string title;
    T value;
};

std::vector<PickerOption<uint32_t>> latencyOptions(const LocalizationManager& text);
std::vector<PickerOption<double>> idleTimeoutOptions(const LocalizationManager& text);

// The index of the option holding `value`; none when no option does.
template <class T>
std::optional<size_t> optionIndex(const std::vector<PickerOption<T>>& options, T value) {
    for (size_t i = 0; i < options.size(); ++i) {
        if (options[i].value == value) {
            return i;
        }
    }
    return std::nullopt;
}

// One row of a soundpack category section, in display order.
struct SoundpackSectionRow {
    // `fetching`, `failed` and `empty` are the catalogue's state.
    enum class Kind { registry, custom, fetching, failed, empty };
    Kind kind = Kind::empty;
    std::optional<SoundpackRegistryEntry> entry;  // registry rows
    std::optional<Soundpack> pack;                // custom rows
    bool isInstalled = false;
    bool isDownloading = false;
    bool isBuiltIn = false;  // a custom row of a pack that comes with Clatterly
    bool isLast = false;
    // A status row below other rows (it says "no more", not "nothing").
    bool followsOtherRows = false;
};

// Installed catalogue entries, then the custom packs, then the entries not installed; then,
// whatever is listed, one status row while the catalogue loads, when it failed, or when it
// has no entry for the category.
std::vector<SoundpackSectionRow> soundpackSectionRows(
    const std::vector<SoundpackRegistryEntry>& entries, const std::vector<Soundpack>& customPacks,
    const std::set<Uuid>& installedIds, const std::set<Uuid>& downloadingIds, bool isLoading,
    bool hasError);

// Whether the pack comes with Clatterly (its path lies in the resources), so it cannot be
// removed.
bool isBuiltInSoundpack(const Soundpack& pack);

// "Brand · by Author · 1.5 MB".
std::string registryRowSubtitle(const SoundpackRegistryEntry& entry);
// "Custom" (the word builtInTitle for a built-in pack), then the brand and "by " + author
// where they are not empty, joined by " · ".
std::string customRowSubtitle(const Soundpack& pack, const LocalizationManager& text);

// The product pages the window links to.
std::string releaseNotesURL(const std::string& siteBaseURL, const std::string& appVersion);
std::string supportURL(const std::string& siteBaseURL);
std::string soundpackGuideURL(const std::string& siteBaseURL, const std::string& appVersion);

// A combination in the notation of Linux desktops, with the key names of the language:
// "Ctrl+Alt+Shift+Super+K", in German "Strg+Alt+Umschalt+Super+K".
std::string shortcutText(const Shortcut& shortcut, AppLanguage language);

}  // namespace clatterly
