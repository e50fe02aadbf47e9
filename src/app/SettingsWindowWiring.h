#pragma once

#include "ui/qt/SettingsWindowServices.h"

namespace clatterly {

class AppContext;

// The settings window's view of the running program: the managers of the context and the
// application's archive import (`importArchive`, the delegate's handling of opened files).
SettingsWindowServices makeSettingsWindowServices(
    AppContext& context, std::function<void(const std::filesystem::path&)> importArchive);

}  // namespace clatterly
