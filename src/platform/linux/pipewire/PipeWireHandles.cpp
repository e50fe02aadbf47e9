/*
 * Maps each handle's release to its libpipewire call and ties a loop's lock to a scope. The
 * deleters take no lock themselves, and unique_ptr never calls them for null.
 */
#include "platform/linux/pipewire/PipeWireHandles.h"

#include <pipewire/pipewire.h>

namespace clatterly::pipewire {

void ThreadLoopDeleter::operator()(pw_thread_loop* loop) const {
    // Stopping joins the loop's thread, so the caller must not hold the lock here.
    pw_thread_loop_stop(loop);
    pw_thread_loop_destroy(loop);
}

void LoopDeleter::operator()(pw_loop* loop) const {
    pw_loop_destroy(loop);
}

void ContextDeleter::operator()(pw_context* context) const {
    pw_context_destroy(context);
}

void CoreDeleter::operator()(pw_core* core) const {
    pw_core_disconnect(core);
}

void StreamDeleter::operator()(pw_stream* stream) const {
    pw_stream_destroy(stream);
}

void PropertiesDeleter::operator()(pw_properties* properties) const {
    pw_properties_free(properties);
}

ThreadLoopLock::ThreadLoopLock(pw_thread_loop* loop) : loop_(loop) {
    pw_thread_loop_lock(loop_);
}

ThreadLoopLock::~ThreadLoopLock() {
    pw_thread_loop_unlock(loop_);
}

}  // namespace clatterly::pipewire
