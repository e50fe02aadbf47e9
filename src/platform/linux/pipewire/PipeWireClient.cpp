/*
 * Runs a PipeWire context on its own thread loop and makes streams on it, each with a separate
 * daemon connection. The constructor keeps loop and context only if both work, so a failed start
 * leaves both null. createStream reports failure through errno, which callers read right after an
 * empty result.
 */
#include "platform/linux/pipewire/PipeWireClient.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <cerrno>

namespace clatterly::pipewire {

namespace {

void initializeLibrary() {
    // A static local runs the initializer once per process, even when several threads construct
    // clients together.
    static const bool initialized = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialized;
}

}  // namespace

PipeWireClient::PipeWireClient(const char* threadName) {
    initializeLibrary();
    ThreadLoopHandle loop(pw_thread_loop_new(threadName, nullptr));
    if (loop == nullptr) {
        return;
    }
    // The real-time configuration loads PipeWire's real-time module into this context.
    ContextHandle context(
        pw_context_new(pw_thread_loop_get_loop(loop.get()),
                       pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0));
    if (context == nullptr || pw_thread_loop_start(loop.get()) < 0) {
        return;  // the loop's thread is not running: both go without its lock
    }
    loop_ = std::move(loop);
    context_ = std::move(context);
}

PipeWireClient::~PipeWireClient() {
    if (loop_ == nullptr) {
        return;
    }
    {
        // The lock's scope must end before the loop is released: stopping joins the loop's thread,
        // which could not finish while this thread held the lock.
        ThreadLoopLock lock(loop_.get());
        context_.reset();
    }
    loop_.reset();
}

ConnectedStream PipeWireClient::createStream(const char* name, PropertiesHandle properties,
                                             spa_hook& hook, const pw_stream_events& events,
                                             void* data) {
    if (context_ == nullptr) {
        errno = ENOMEM;
        return {};
    }
    // Cleared so that a stale value cannot pass for the cause; if connecting fails and leaves 0,
    // ECONNREFUSED is reported.
    errno = 0;
    CoreHandle core(pw_context_connect(context_.get(), nullptr, 0));
    if (core == nullptr) {
        errno = errno != 0 ? errno : ECONNREFUSED;
        return {};
    }
    // The release hands the properties to pw_stream_new, which owns them even when it fails.
    StreamHandle stream(pw_stream_new(core.get(), name, properties.release()));
    if (stream == nullptr) {
        // Saved first, because disconnecting the core may overwrite errno.
        const int status = errno != 0 ? errno : ENOMEM;
        core.reset();
        errno = status;
        return {};
    }
    pw_stream_add_listener(stream.get(), &hook, &events, data);
    return {std::move(core), std::move(stream)};
}

// The returned pod lies in the builder's storage, so that buffer must outlive its use. Six
// channels, for example, are offered without speaker positions.
const spa_pod* PipeWireClient::floatFormat(spa_pod_builder& builder, uint32_t rate,
                                           uint32_t channels) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = rate;
    info.channels = channels;
    if (channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    } else if (channels == 2) {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    } else {
        info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
    }
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

}  // namespace clatterly::pipewire
