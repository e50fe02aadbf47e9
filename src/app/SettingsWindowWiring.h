#pragma once

#include "ui/qt/SettingsWindowServices.h"

namespace clatterly {

class AppContext;
class AppDelegate;
class LocalizationManager;

// The settings window's view of the running program: the managers of the context, the
// interface language, and the delegate's archive import.
SettingsWindowServices makeSettingsWindowServices(AppContext& context,
                                                  LocalizationManager& localization,
                                                  AppDelegate& delegate);

}  // namespace clatterly
