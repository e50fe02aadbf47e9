#pragma once

#include "platform/AudioSystem.h"
#include "platform/InputSource.h"
#include "platform/LoginItem.h"
#include "platform/MediaPlayers.h"
#include "platform/SleepWakeSource.h"
#include "platform/UserNotifier.h"
#include "platform/Workspace.h"

#include <memory>

namespace clatterly {

// Everything outside the process that Clatterly talks to: the real Linux back ends in the
// application, fakes in tests.
struct AppPorts {
    std::unique_ptr<AudioSystem> audioSystem;
    std::unique_ptr<InputSource> inputSource;
    std::unique_ptr<UserNotifier> userNotifier;
    std::unique_ptr<MediaPlayers> mediaPlayers;
    std::unique_ptr<SleepWakeSource> sleepWakeSource;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<LoginItem> loginItem;
};

}  // namespace clatterly
