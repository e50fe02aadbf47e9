#pragma once

#include "app/QtMainLoop.h"
#include "base/NotificationCenter.h"
#include "base/ThreadedDispatcher.h"
#include "platform/linux/xdg/XdgLoginItem.h"
#include "settings/AppStateManager.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsStore.h"

#include <memory>

namespace clatterly {

// The composition root: one instance of every manager for the whole process, created in
// dependency order and handed to each other through constructors. Lives on the main thread
// from after the Qt application object is made until just before it goes.
class AppContext {
public:
    AppContext();
    ~AppContext();

    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    Dispatcher& dispatcher() { return dispatcher_; }
    NotificationCenter& notificationCenter() { return notificationCenter_; }
    SettingsStore& settingsStore() { return settingsStore_; }
    SettingsManager& settings() { return settings_; }
    AppStateManager& appState() { return appState_; }

private:
    QtMainLoop mainLoop_;
    ThreadedDispatcher dispatcher_{mainLoop_};
    NotificationCenter notificationCenter_{dispatcher_};
    SettingsStore settingsStore_{SettingsStore::defaultFile()};
    AppStateManager appState_;
    XdgLoginItem loginItem_;
    SettingsManager settings_{settingsStore_, notificationCenter_, appState_, loginItem_};
};

}  // namespace clatterly
