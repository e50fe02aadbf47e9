#include "app/SettingsWindowWiring.h"

#include "app/AppContext.h"
#include "app/AppInfoHelper.h"
#include "base/ProductSite.h"
#include "engine/SoundManager.h"
#include "monitors/AudioDeviceManager.h"
#include "soundpacks/SoundpackManager.h"
#include "soundpacks/SoundpackRegistryService.h"

namespace clatterly {

SettingsWindowServices makeSettingsWindowServices(
    AppContext& context, std::function<void(const std::filesystem::path&)> importArchive) {
    std::optional<std::filesystem::path> icon;
    if (const auto resources = context.soundpackLocations().resourceDirectory) {
        if (std::error_code error; std::filesystem::exists(*resources / "AppIcon.png", error)) {
            icon = *resources / "AppIcon.png";
        }
    }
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
        .openSoundpacksFolder =
            [&context] { AppInfoHelper::openSoundpacksFolder(context.workspace()); },
        .appName = AppInfoHelper::appName(),
        .appVersion = AppInfoHelper::appVersion(),
        .siteBaseURL = productSiteBaseURL(),
        .appIconFile = icon,
    };
}

}  // namespace clatterly
