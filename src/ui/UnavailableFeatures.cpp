/*
 * Meets a request to open settings with a single log line.
 */
#include "ui/UnavailableFeatures.h"

#include "base/Log.h"

namespace clatterly {

void UnavailableSettingsWindow::openSettings() {
    audioLog.info("The settings window is not available in this version");
}

}  // namespace clatterly
