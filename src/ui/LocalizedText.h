/*
 * Generates the key type of the interface texts from one macro list and declares the lookups that
 * work on it. CLATTERLY_LOCALIZED_TEXTS takes the name of another macro and applies it to each
 * entry, so code that includes this header can expand the same list again into whatever it needs
 * per text. The expansion below turns the entries into enumerators, and their number follows from
 * the last one. translations() goes from a key to one string per language and returns the array by
 * reference, without building anything per call. labelledDetail() stands apart from the keys and
 * takes strings that have already been looked up.
 */
#pragma once

#include "ui/AppLanguage.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace clatterly {

// Every text of the interface, one name per text. The list drives both the keys below and
// the accessors of LocalizationManager, so a text cannot be added to one and forgotten in
// the other.
#define CLATTERLY_LOCALIZED_TEXTS(X)         \
    X(generalTitle)                          \
    X(soundTitle)                            \
    X(shortcutsTitle)                        \
    X(systemTitle)                           \
    X(launchAtLoginTitle)                    \
    X(launchAtLoginDescription)              \
    X(languageTitle)                         \
    X(languageDescription)                   \
    X(moreTitle)                             \
    X(aboutThisVersionTitle)                 \
    X(contributeTitle)                       \
    X(reportBugTitle)                        \
    X(outputTitle)                           \
    X(volumeTitle)                           \
    X(outputDeviceDescription)               \
    X(systemDefaultTitle)                    \
    X(filtersTitle)                          \
    X(disableModifierKeysTitle)              \
    X(disableModifierKeysDescription)        \
    X(ignoreRapidKeyEventsTitle)             \
    X(ignoreRapidKeyEventsDescription)       \
    X(autoMuteTitle)                         \
    X(autoMuteDescription)                   \
    X(soundpacksTitle)                       \
    X(exploreTitle)                          \
    X(soundpackDirectoryTitle)               \
    X(soundpackCreationGuideTitle)           \
    X(openTitle)                             \
    X(performanceTitle)                      \
    X(audioLatencyTitle)                     \
    X(audioLatencyDescription)               \
    X(latencyUltraLowTitle)                  \
    X(latencyLowTitle)                       \
    X(latencyNormalTitle)                    \
    X(latencyHighTitle)                      \
    X(latencyVeryHighTitle)                  \
    X(reduceIdleCPUTitle)                    \
    X(reduceIdleCPUDescription)              \
    X(idle5SecondsTitle)                     \
    X(idle10SecondsTitle)                    \
    X(idle30SecondsTitle)                    \
    X(idle1MinuteTitle)                      \
    X(idle5MinutesTitle)                     \
    X(idleNeverTitle)                        \
    X(unknownDisconnectedDeviceTitle)        \
    X(keyboardTitle)                         \
    X(mouseTitle)                            \
    X(mouseClickSoundsTitle)                 \
    X(autoEnableOnHeadphonesTitle)           \
    X(autoEnableOnHeadphonesDescription)     \
    X(globalTitle)                           \
    X(toggleAppShortcutTitle)                \
    X(toggleAppShortcutDescription)          \
    X(pitchVariationTitle)                   \
    X(pitchVariationDescription)             \
    X(quitTitle)                             \
    X(versionTitle)                          \
    X(quickOptionsTitle)                     \
    X(settingsTitle)                         \
    X(aboutThisVersionMenuTitle)             \
    X(newVersionAvailableTitle)              \
    X(updateNowTitle)                        \
    X(checkForUpdatesTitle)                  \
    X(updateAvailableTitle)                  \
    X(updateAvailableMessage)                \
    X(noUpdatesTitle)                        \
    X(noUpdatesMessage)                      \
    X(updateCheckFailedTitle)                \
    X(okTitle)                               \
    X(utilitiesTitle)                        \
    X(keyboardCleaningTitle)                 \
    X(blockKeyboardInputTitle)               \
    X(blockKeyboardInputDescription)         \
    X(toggleCleaningModeShortcutTitle)       \
    X(toggleCleaningModeShortcutDescription) \
    X(grantAccessTitle)                      \
    X(missingPermissionsTitle)               \
    X(openDocsTitle)                         \
    X(keyboardNotBlockedTitle)               \
    X(keyboardsNotBlockedTitle)              \
    X(keyboardHeldByAnotherProgram)          \
    X(keyboardGrabRefused)                   \
    X(builtInTitle)                          \
    X(recordShortcutTitle)                   \
    X(typeShortcutTitle)                     \
    X(clearShortcutTitle)                    \
    X(importButtonTitle)                     \
    X(importSoundpackTitle)                  \
    X(allFilesTitle)                         \
    X(playSampleTitle)                       \
    X(refreshTitle)                          \
    X(tryAgainTitle)                         \
    X(downloadFailedTitle)                   \
    X(noMoreSoundpacksTitle)                 \
    X(noTerminalTitle)                       \
    X(noTerminalMessage)

// The helper macro puts a comma after each name, so the list expands to generalTitle, soundTitle
// and so on, with count closing it. Values start at 0: generalTitle is 0, soundTitle 1,
// shortcutsTitle 2. An entry inserted in the middle raises the value of each later one, so a table
// laid out by position must change in the same place. The last entry of the list has no backslash;
// a name added after it needs one on the line before, or it falls outside the macro. The #undef
// keeps the helper out of the files that include this header.
enum class TextKey {
#define CLATTERLY_TEXT_KEY(name) name,
    CLATTERLY_LOCALIZED_TEXTS(CLATTERLY_TEXT_KEY)
#undef CLATTERLY_TEXT_KEY
        count
};

// Equals the number of entries because the enumerators run from 0 without gaps: a list of three
// would get the values 0, 1 and 2, and count would be 3. It therefore serves as an array size, and
// as the exclusive upper bound of a loop over the keys. TextKey::count itself stands for no text
// and must not be looked up. The cast is needed because a scoped enum does not convert to an
// integer by itself.
inline constexpr size_t localizedTextCount = static_cast<size_t>(TextKey::count);

// The nine texts of a key, in the order of allAppLanguages.
const std::array<std::string_view, allAppLanguages.size()>& translations(TextKey key);

// The accessor's name of a key ("generalTitle"); for tests and diagnostics.
std::string_view textKeyName(TextKey key);

// A label that ends in a colon and the detail it introduces ("Download failed: timed out"):
// joined by a space, but not after a full-width colon ("下载失败：timed out").
std::string labelledDetail(std::string_view label, std::string_view detail);

}  // namespace clatterly
