/*
 * Fills the settings window's service table from the application context. Managers are passed on
 * directly, while values that can change, such as the device list, are wrapped in callbacks that
 * ask the context at each call. The preview callback looks up the pack, renders a phrase on the
 * utility queue and gives the sound to the engine.
 */
#include "app/SettingsWindowWiring.h"

#include "app/AppContext.h"
#include "app/AppInfoHelper.h"
#include "base/ProductSite.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "platform/linux/session/TrayHostPresence.h"
#include "render/OfflineRenderer.h"
#include "soundpacks/SoundpackLibrary.h"
#include "soundpacks/SoundpackManager.h"
#include "soundpacks/SoundpackRegistryService.h"
#include "ui/PermissionHelp.h"

#include <QCoreApplication>

#include <atomic>

namespace clatterly {

namespace {

// Decoding the pack and typing the phrase happen on a utility thread, one preview at a time
// (clicks meanwhile are ignored), so playback requests keep their threads; the engine then
// plays the result as one voice, with the volume and device of the moment.
void previewSoundpack(AppContext& context, const Uuid& id) {
    // Static, so the whole process shares one flag, whichever window asked for the preview.
    static std::atomic<bool> isRendering{false};
    const SoundpackLocations locations = context.soundpackLocations();
    const auto pack = soundpackWithId(id, loadAllSoundpacks(locations));
    const auto folder = pack ? soundpackFolderURL(pack->path, locations) : std::nullopt;
    // The folder is tested first, so an unknown pack does not set the flag. exchange() returns the
    // old value: false lets this call go on with the flag now set, true means a preview is already
    // rendering.
    if (!folder || isRendering.exchange(true)) {
        return;
    }
    SoundManager& engine = context.soundManager();
    OfflineRenderOptions options;
    // Rendered at the engine's own rate. The options are read here, before the task starts, and
    // copied into it, so a later settings change does not affect this preview.
    options.sampleRate = engine.sampleRate();
    options.pitchVariation = context.settings().pitchVariation();
    options.cutPreviousKeySound = context.settings().cutPreviousKeySound();
    context.dispatcher().async(Queue::Utility, [&engine, folder = *folder, options,
                                                temporary = locations.temporaryDirectory] {
        if (const auto sound = renderSoundpackPreview(folder, temporary, options)) {
            engine.playPreviewSound(*sound);
        }
        isRendering = false;
    });
}

}  // namespace

SettingsWindowServices makeSettingsWindowServices(
    AppContext& context, std::function<void(const std::filesystem::path&)> importArchive) {
    std::optional<std::filesystem::path> icon;
    // The icon stays empty when there is no resource folder or no such file in it.
    if (const auto resources = context.soundpackLocations().resourceDirectory) {
        if (std::error_code error; std::filesystem::exists(*resources / "AppIcon.png", error)) {
            icon = *resources / "AppIcon.png";
        }
    }
    // The callbacks hold a reference to the context, which must therefore outlive the returned
    // services. The plain values, such as the version and the user name, are fixed at this moment.
    return SettingsWindowServices{
        .center = context.notificationCenter(),
        .settings = context.settings(),
        .localization = context.localization(),
        .utility = context.utilityManager(),
        .shortcuts = context.shortcutFacility(),
        .workspace = context.workspace(),
        .availableDevices = [&context] { return context.audioDeviceManager().availableDevices(); },
        .currentDeviceKey = [&context] { return context.soundManager().currentDeviceKey(); },
        .makeRegistryService =
            [&context] {
                return std::make_unique<SoundpackRegistryService>(
                    context.httpClient(), context.notificationCenter(), context.soundpackManager(),
                    context.soundpackLocations(), productSiteBaseURL());
            },
        .importArchive = std::move(importArchive),
        .previewSoundpack = [&context](const Uuid& id) { previewSoundpack(context, id); },
        .openSoundpacksFolder =
            [&context] { AppInfoHelper::openSoundpacksFolder(context.workspace()); },
        .appName = AppInfoHelper::appName(),
        .appVersion = AppInfoHelper::appVersion(),
        .siteBaseURL = productSiteBaseURL(),
        .appIconFile = icon,
        .gnomeSession = isGnomeSession(),
        .inputAccessMissing = [&context] { return context.appState().needsAuthorization(); },
        .userName = PermissionHelp::currentUserName(),
        .quit = [] { QCoreApplication::quit(); },
    };
}

}  // namespace clatterly
