#pragma once

#include <string>

namespace clatterly {

class Workspace;

// Small facts about the application itself, for the menu, the settings window and the
// update checker.
struct AppInfoHelper {
    // "Clatterly", from the build.
    static std::string appName();
    // The version of this build ("0.1.0").
    static std::string appVersion();
    // Creates the folder of the user's soundpacks when it is missing (an error is ignored)
    // and shows it in the file browser. Main thread.
    static void openSoundpacksFolder(Workspace& workspace);
};

}  // namespace clatterly
