/*
 * Answers the application's name and version from build-time macros, or "Unknown" where one is
 * undefined, and opens the user's soundpack folder.
 */
#include "app/AppInfoHelper.h"

#include "base/AppPaths.h"
#include "platform/Workspace.h"

#include <filesystem>

namespace clatterly {

std::string AppInfoHelper::appName() {
#ifdef CLATTERLY_APP_NAME
    return CLATTERLY_APP_NAME;
#else
    return "Unknown";
#endif
}

std::string AppInfoHelper::appVersion() {
#ifdef CLATTERLY_VERSION
    return CLATTERLY_VERSION;
#else
    return "Unknown";
#endif
}

void AppInfoHelper::openSoundpacksFolder(Workspace& workspace) {
    const std::filesystem::path folder = AppPaths::supportDirectory() / "Soundpacks";
    std::error_code error;
    // Missing parent folders are made too, and a folder that already exists is no error.
    std::filesystem::create_directories(folder, error);
    workspace.revealFolder(folder);
}

}  // namespace clatterly
