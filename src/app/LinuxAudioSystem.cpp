/*
 * Hands one client name to the device back end and the outputs.
 */
#include "app/LinuxAudioSystem.h"

namespace clatterly {

LinuxAudioSystem::LinuxAudioSystem(std::string clientName)
    : devices_(clientName), outputs_(devices_, std::move(clientName)) {}

}  // namespace clatterly
