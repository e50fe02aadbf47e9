#pragma once

#include "base/NotificationCenter.h"
#include "platform/LoginItem.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"

#include <filesystem>
#include <string>

namespace clatterly::test {

// A login item that accepts every change and registers nothing.
class NoLoginItem final : public LoginItem {
  public:
    Status setEnabled(bool) override { return {}; }
};

// The settings as the program wires them: stored in `file`, announced through a
// notification center on `dispatcher`, with the enabled state beside them and a login item
// that does nothing. The dispatcher must outlive the world.
class SettingsWorld {
  public:
    SettingsWorld(Dispatcher& dispatcher, const std::filesystem::path& file)
        : center(dispatcher), store(file), settings(store, center, appState, loginItem) {}

    SettingsWorld(const SettingsWorld&) = delete;
    SettingsWorld& operator=(const SettingsWorld&) = delete;

    NotificationCenter center;
    SettingsStore store;
    AppStateManager appState;
    NoLoginItem loginItem;
    SettingsManager settings;
};

}  // namespace clatterly::test
