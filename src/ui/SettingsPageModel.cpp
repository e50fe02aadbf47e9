#include "ui/SettingsPageModel.h"

#include "engine/KeyNames.h"
#include "ui/LocalizationManager.h"

#include <algorithm>
#include <cctype>

namespace clatterly {

std::string_view rawValue(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general:
            return "general";
        case SettingsTab::sound:
            return "sound";
        case SettingsTab::soundpacks:
            return "soundpacks";
        case SettingsTab::shortcuts:
            return "shortcuts";
        case SettingsTab::utilities:
            return "utilities";
    }
    return "general";
}

std::string tabTitle(SettingsTab tab, const LocalizationManager& text) {
    switch (tab) {
        case SettingsTab::general:
            return text.generalTitle();
        case SettingsTab::sound:
            return text.soundTitle();
        case SettingsTab::soundpacks:
            return text.soundpacksTitle();
        case SettingsTab::shortcuts:
            return text.shortcutsTitle();
        case SettingsTab::utilities:
            return text.utilitiesTitle();
    }
    return {};
}

std::vector<std::string> tabIconNames(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general:
            return {"preferences-system", "emblem-system"};
        case SettingsTab::sound:
            return {"audio-volume-high", "audio-speakers"};
        case SettingsTab::soundpacks:
            return {"folder-music", "audio-x-generic"};
        case SettingsTab::shortcuts:
            return {"preferences-desktop-keyboard-shortcuts", "input-keyboard"};
        case SettingsTab::utilities:
            return {"applications-utilities", "preferences-other"};
    }
    return {};
}

std::vector<AudioDevice> settingsDeviceList(const std::vector<AudioDevice>& devices,
                                            const std::optional<std::string>& savedDeviceUID,
                                            const LocalizationManager& text) {
    std::vector<AudioDevice> listed;
    for (const AudioDevice& device : devices) {
        if (device.id != systemDefaultDeviceTag) {
            listed.push_back(device);
        }
    }
    if (savedDeviceUID && *savedDeviceUID != systemDefaultDeviceTag) {
        const bool present = std::any_of(listed.begin(), listed.end(), [&](const AudioDevice& d) {
            return d.id == *savedDeviceUID;
        });
        if (!present) {
            listed.insert(listed.begin(),
                          AudioDevice{*savedDeviceUID, text.unknownDisconnectedDeviceTitle(), 0});
        }
    }
    return listed;
}

std::vector<PickerOption<uint32_t>> latencyOptions(const LocalizationManager& text) {
    return {{text.latencyUltraLowTitle(), 64},
            {text.latencyLowTitle(), 128},
            {text.latencyNormalTitle(), 256},
            {text.latencyHighTitle(), 512},
            {text.latencyVeryHighTitle(), 1024}};
}

std::vector<PickerOption<double>> idleTimeoutOptions(const LocalizationManager& text) {
    return {{text.idle5SecondsTitle(), 5},   {text.idle10SecondsTitle(), 10},
            {text.idle30SecondsTitle(), 30}, {text.idle1MinuteTitle(), 60},
            {text.idle5MinutesTitle(), 300}, {text.idleNeverTitle(), 0}};
}

std::vector<SoundpackSectionRow> soundpackSectionRows(
    const std::vector<SoundpackRegistryEntry>& entries, const std::vector<Soundpack>& customPacks,
    const std::set<Uuid>& installedIds, const std::set<Uuid>& downloadingIds, bool isLoading,
    bool hasError) {
    using Kind = SoundpackSectionRow::Kind;
    std::vector<SoundpackSectionRow> rows;
    std::vector<const SoundpackRegistryEntry*> notInstalled;
    for (const SoundpackRegistryEntry& entry : entries) {
        if (installedIds.contains(entry.id)) {
            rows.push_back({.kind = Kind::registry,
                            .entry = entry,
                            .isInstalled = true,
                            .isDownloading = downloadingIds.contains(entry.id)});
        } else {
            notInstalled.push_back(&entry);
        }
    }
    for (const Soundpack& pack : customPacks) {
        rows.push_back({.kind = Kind::custom, .pack = pack, .isBuiltIn = isBuiltInSoundpack(pack)});
    }
    for (const SoundpackRegistryEntry* entry : notInstalled) {
        rows.push_back({.kind = Kind::registry,
                        .entry = *entry,
                        .isInstalled = false,
                        .isDownloading = downloadingIds.contains(entry->id)});
    }
    // The catalogue's own state shows whatever else is listed: built-in and custom packs
    // must not hide that it failed.
    const bool hasOtherRows = !rows.empty();
    if (isLoading) {
        rows.push_back({.kind = Kind::fetching, .followsOtherRows = hasOtherRows});
    } else if (hasError) {
        rows.push_back({.kind = Kind::failed, .followsOtherRows = hasOtherRows});
    } else if (entries.empty()) {
        rows.push_back({.kind = Kind::empty, .followsOtherRows = hasOtherRows});
    }
    rows.back().isLast = true;
    return rows;
}

bool isBuiltInSoundpack(const Soundpack& pack) {
    return pack.path.starts_with("Resources/");
}

std::string registryRowSubtitle(const SoundpackRegistryEntry& entry) {
    return entry.metadata.brand + " · by " + entry.metadata.author + " · " +
           formattedDownloadSize(entry);
}

std::string customRowSubtitle(const Soundpack& pack, const LocalizationManager& localization) {
    std::string text = isBuiltInSoundpack(pack) ? localization.builtInTitle() : "Custom";
    if (!pack.brand.empty()) {
        text += " · " + pack.brand;
    }
    if (!pack.author.empty()) {
        text += " · by " + pack.author;
    }
    return text;
}

std::string releaseNotesURL(const std::string& siteBaseURL, const std::string& appVersion) {
    return siteBaseURL + "/releases/" + appVersion;
}

std::string supportURL(const std::string& siteBaseURL) {
    return siteBaseURL + "/support";
}

std::string soundpackGuideURL(const std::string& siteBaseURL, const std::string& appVersion) {
    return siteBaseURL + "/docs/" + appVersion + "/features/custom-soundpacks";
}

namespace {

std::string keyLabel(int64_t keyCode) {
    const std::string& name = keyNameForKeyCode(keyCode);
    if (name == "default") {
        return "Key " + std::to_string(keyCode);
    }
    static const std::pair<std::string_view, std::string_view> special[] = {
        {"esc", "Esc"},
        {"enter", "Return"},
        {"backspace", "Backspace"},
        {"delete", "Del"},
        {"pageUp", "PgUp"},
        {"pageDown", "PgDown"},
        {"arrowLeft", "Left"},
        {"arrowRight", "Right"},
        {"arrowUp", "Up"},
        {"arrowDown", "Down"},
        {"capsLock", "Caps Lock"},
        {"numLock", "Num Lock"},
        {"numpadEnter", "Num Enter"},
        {"numpadMultiply", "Num *"},
        {"numpadDivide", "Num /"},
        {"numpadAdd", "Num +"},
        {"numpadSubtract", "Num -"},
        {"numpadEqual", "Num ="},
        {"numpadDecimal", "Num ."}};
    for (const auto& [key, label] : special) {
        if (name == key) {
            return std::string(label);
        }
    }
    if (name.starts_with("numpad")) {
        return "Num " + name.substr(6);
    }
    std::string label = name;
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    return label;
}

}  // namespace

std::string shortcutText(const Shortcut& shortcut) {
    std::string text;
    if (shortcut.modifiers & controlModifier) {
        text += "Ctrl+";
    }
    if (shortcut.modifiers & optionModifier) {
        text += "Alt+";
    }
    if (shortcut.modifiers & shiftModifier) {
        text += "Shift+";
    }
    if (shortcut.modifiers & commandModifier) {
        text += "Super+";
    }
    return text + keyLabel(shortcut.keyCode);
}

}  // namespace clatterly
