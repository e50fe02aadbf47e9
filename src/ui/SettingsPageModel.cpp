/*
 * Prepares what the settings show as plain values, without touching a widget: tab names and icons,
 * picker choices, the rows of the soundpack list, subtitles, page addresses and the text of a
 * shortcut. The functions keep no state between calls and need no order. Translated titles come
 * from the LocalizationManager passed in, while the words for keys are in a table here, picked by
 * AppLanguage. The soundpack rows and the custom pack subtitle share one test for what counts as
 * built in.
 */
#include "ui/SettingsPageModel.h"

#include "engine/KeyNames.h"
#include "ui/LocalizationManager.h"

#include <algorithm>
#include <cctype>

namespace clatterly {

// A fixed name for each tab, the same in every language, unlike tabTitle. The return after the
// switch treats a value outside the enumerators as the general tab; having no default case lets
// the compiler warn about a new tab that is not handled.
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

// Two icon names per tab give a caller a second one to try when the icon theme lacks the first. A
// value outside the enumerators gives an empty list.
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
    // A saved device that is unplugged is still listed, so the choice stays visible. With devices
    // A and B and a saved C the list is C, A, B; with a saved A it is A, B.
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

// The values are seconds. 0 belongs to the never title, so it means no timeout rather than an
// immediate one.
std::vector<PickerOption<double>> idleTimeoutOptions(const LocalizationManager& text) {
    return {{text.idle5SecondsTitle(), 5},   {text.idle10SecondsTitle(), 10},
            {text.idle30SecondsTitle(), 30}, {text.idle1MinuteTitle(), 60},
            {text.idle5MinutesTitle(), 300}, {text.idleNeverTitle(), 0}};
}

// The order is installed catalogue packs, custom packs, catalogue packs not yet installed, then at
// most one row on the state of the catalogue. Each group keeps the order of its input.
std::vector<SoundpackSectionRow> soundpackSectionRows(
    const std::vector<SoundpackRegistryEntry>& entries, const std::vector<Soundpack>& customPacks,
    const std::set<Uuid>& installedIds, const std::set<Uuid>& downloadingIds, bool isLoading,
    bool hasError) {
    using Kind = SoundpackSectionRow::Kind;
    std::vector<SoundpackSectionRow> rows;
    // Pointers into entries, which does not change during the call. The rows take copies, so the
    // result does not depend on entries afterwards.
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
    // Loading wins over an error, and an error over an empty catalogue. One custom pack, no
    // entries and hasError give that pack and then a failed row with followsOtherRows set. A
    // filled catalogue that is neither loading nor failed adds no row.
    if (isLoading) {
        rows.push_back({.kind = Kind::fetching, .followsOtherRows = hasOtherRows});
    } else if (hasError) {
        rows.push_back({.kind = Kind::failed, .followsOtherRows = hasOtherRows});
    } else if (entries.empty()) {
        rows.push_back({.kind = Kind::empty, .followsOtherRows = hasOtherRows});
    }
    // back() needs a row, and there is one: a catalogue with entries has given at least one
    // registry row, and an empty one a fetching, failed or empty row.
    rows.back().isLast = true;
    return rows;
}

// Goes by the start of the path, so only a relative path can match: Resources/a does,
// /opt/Resources/a does not.
bool isBuiltInSoundpack(const Soundpack& pack) {
    return pack.path.starts_with("Resources/");
}

std::string registryRowSubtitle(const SoundpackRegistryEntry& entry) {
    return entry.metadata.brand + " · by " + entry.metadata.author + " · " +
           formattedDownloadSize(entry);
}

// Unlike in registryRowSubtitle, an empty brand or author is dropped together with its separator,
// so a pack with neither shows just the first word.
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

// The words a language's keyboards and desktops use for the keys that are not letters,
// digits or signs.
struct KeyWords {
    // The rows of kKeyWords fill these 24 fields by position, and they all have the same type. A
    // field added in the middle therefore shifts every later word without a compile error, unless
    // each row gets its new word at the same place.
    std::string_view ctrl, alt, shift, super, fn;
    std::string_view esc, enter, backspace, del, tab, space, capsLock, numLock;
    std::string_view home, end, pageUp, pageDown, left, right, up, down;
    std::string_view numpad;       // before a keypad key: "Num 5"
    std::string_view numpadEnter;  // the keypad's Enter key
    std::string_view unknownKey;   // before the code of a key without a name: "Key 183"
};

// In the order of allAppLanguages. The modifiers are named as in the interface's texts
// (German "Umschalt", French "Maj", Spanish "Mayús", Italian "Maiusc").
constexpr KeyWords kKeyWords[] = {
    {"Ctrl",   "Alt",  "Shift", "Super",     "Fn",       "Esc",  "Return",    "Backspace",
     "Del",    "Tab",  "Space", "Caps Lock", "Num Lock", "Home", "End",       "PgUp",
     "PgDown", "Left", "Right", "Up",        "Down",     "Num ", "Num Enter", "Key "},
    {"Ctrl",  "Alt",       "Mayús",   "Super",      "Fn",       "Esc",    "Intro",      "Retroceso",
     "Supr",  "Tab",       "Espacio", "Bloq Mayús", "Bloq Num", "Inicio", "Fin",        "RePág",
     "AvPág", "Izquierda", "Derecha", "Arriba",     "Abajo",    "Num ",   "Intro num.", "Tecla "},
    {"Ctrl",       "Alt",    "Maj",         "Super",
     "Fn",         "Échap",  "Entrée",      "Retour arrière",
     "Suppr",      "Tab",    "Espace",      "Verr. maj.",
     "Verr. num.", "Début",  "Fin",         "Page préc.",
     "Page suiv.", "Gauche", "Droite",      "Haut",
     "Bas",        "Num ",   "Entrée num.", "Touche "},
    {"Ctrl",      "Alt", "Shift", "Super",     "Fn",       "Esc",     "回车",       "退格",
     "Delete",    "Tab", "空格",  "Caps Lock", "Num Lock", "Home",    "End",        "Page Up",
     "Page Down", "←",   "→",     "↑",         "↓",        "小键盘 ", "小键盘回车", "按键 "},
    {"Ctrl",
     "Alt",
     "Shift",
     "Super",
     "Fn",
     "Esc",
     "Enter",
     "Backspace",
     "Delete",
     "Tab",
     "スペース",
     "Caps Lock",
     "Num Lock",
     "Home",
     "End",
     "Page Up",
     "Page Down",
     "←",
     "→",
     "↑",
     "↓",
     "テンキー ",
     "テンキー Enter",
     "キー "},
    {"Strg",
     "Alt",
     "Umschalt",
     "Super",
     "Fn",
     "Esc",
     "Eingabe",
     "Rücktaste",
     "Entf",
     "Tab",
     "Leertaste",
     "Feststelltaste",
     "Num",
     "Pos1",
     "Ende",
     "Bild auf",
     "Bild ab",
     "Links",
     "Rechts",
     "Oben",
     "Unten",
     "Ziffernblock ",
     "Ziffernblock Eingabe",
     "Taste "},
    {"Ctrl",      "Alt",  "Shift",     "Super",     "Fn",       "Esc",  "Enter",     "Backspace",
     "Delete",    "Tab",  "Phím cách", "Caps Lock", "Num Lock", "Home", "End",       "Page Up",
     "Page Down", "Trái", "Phải",      "Lên",       "Xuống",    "Num ", "Num Enter", "Phím "},
    {"Ctrl", "Alt",      "Maiusc", "Super",       "Fn",       "Esc",  "Invio",      "Backspace",
     "Canc", "Tab",      "Spazio", "Bloc Maiusc", "Bloc Num", "Home", "Fine",       "Pag↑",
     "Pag↓", "Sinistra", "Destra", "Su",          "Giù",      "Num ", "Invio num.", "Tasto "},
    {"Ctrl",      "Alt",      "Shift",   "Super",     "Fn",       "Esc",  "Enter",     "Backspace",
     "Delete",    "Tab",      "Espaço",  "Caps Lock", "Num Lock", "Home", "End",       "Page Up",
     "Page Down", "Esquerda", "Direita", "Cima",      "Baixo",    "Num ", "Num Enter", "Tecla "},
};
// Without this, a language added to allAppLanguages but not here would make shortcutText read past
// the table. Only the number of rows is checked, not their order.
static_assert(std::size(kKeyWords) == allAppLanguages.size());

// Goes from the special to the general: a code without a name, keys with a word of their own,
// keypad signs, other keypad keys, and last the name itself.
std::string keyLabel(int64_t keyCode, const KeyWords& words) {
    const std::string& name = keyNameForKeyCode(keyCode);
    if (name == "default") {
        return std::string(words.unknownKey) + std::to_string(keyCode);
    }
    // Left and right modifiers share one word, so the label does not tell the side. numpadEnter
    // has to be found here, before the general numpad rule below would make it "Num Enter" in
    // whatever language.
    const std::pair<std::string_view, std::string_view> named[] = {
        {"esc", words.esc},
        {"enter", words.enter},
        {"backspace", words.backspace},
        {"delete", words.del},
        {"tab", words.tab},
        {"space", words.space},
        {"capsLock", words.capsLock},
        {"numLock", words.numLock},
        {"home", words.home},
        {"end", words.end},
        {"pageUp", words.pageUp},
        {"pageDown", words.pageDown},
        {"arrowLeft", words.left},
        {"arrowRight", words.right},
        {"arrowUp", words.up},
        {"arrowDown", words.down},
        {"numpadEnter", words.numpadEnter},
        {"ctrlLeft", words.ctrl},
        {"ctrlRight", words.ctrl},
        {"altLeft", words.alt},
        {"altRight", words.alt},
        {"shiftLeft", words.shift},
        {"shiftRight", words.shift},
        {"metaLeft", words.super},
        {"metaRight", words.super},
        {"fn", words.fn}};
    for (const auto& [key, label] : named) {
        if (name == key) {
            return std::string(label);
        }
    }
    const std::pair<std::string_view, std::string_view> numpadSigns[] = {
        {"numpadMultiply", "*"}, {"numpadDivide", "/"}, {"numpadAdd", "+"},
        {"numpadSubtract", "-"}, {"numpadEqual", "="},  {"numpadDecimal", "."}};
    for (const auto& [key, sign] : numpadSigns) {
        if (name == key) {
            return std::string(words.numpad) + std::string(sign);
        }
    }
    // Cuts off the six letters of "numpad", so numpad5 becomes "Num 5" in English. The signs are
    // handled above, or numpadAdd would end up as "Num Add".
    if (name.starts_with("numpad")) {
        return std::string(words.numpad) + name.substr(6);
    }
    // Letters, digits, signs and function keys.
    std::string label = name;
    // Only the first character changes: a becomes A and f5 becomes F5. The cast is needed because
    // toupper is undefined for negative char values.
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    return label;
}

}  // namespace

// The modifiers come out in the fixed order of the list below, however they were pressed. Control
// and shift with the key a give "Strg+Umschalt+A" in German; without modifiers the text is the
// key's label alone.
std::string shortcutText(const Shortcut& shortcut, AppLanguage language) {
    const KeyWords& words = kKeyWords[static_cast<size_t>(language)];
    std::string text;
    for (const auto& [modifier, word] :
         {std::pair{controlModifier, words.ctrl}, std::pair{optionModifier, words.alt},
          std::pair{shiftModifier, words.shift}, std::pair{commandModifier, words.super}}) {
        if (shortcut.modifiers & modifier) {
            text += std::string(word) + "+";
        }
    }
    return text + keyLabel(shortcut.keyCode, words);
}

}  // namespace clatterly
