#include "platform/linux/pipewire/PipeWireClient.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <cerrno>

namespace clatterly::pipewire {

namespace {

void initializeLibrary() {
    static const bool initialized = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialized;
}

}  // namespace

PipeWireClient::PipeWireClient(const char* threadName) {
    initializeLibrary();
    loop_ = pw_thread_loop_new(threadName, nullptr);
    if (loop_ == nullptr) {
        return;
    }
    // The real-time configuration loads PipeWire's real-time module into this context.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
        if (context_ != nullptr) {
            pw_context_destroy(context_);
            context_ = nullptr;
        }
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }
}

PipeWireClient::~PipeWireClient() {
    if (loop_ == nullptr) {
        return;
    }
    pw_thread_loop_lock(loop_);
    if (core_ != nullptr) {
        pw_core_disconnect(core_);
    }
    pw_context_destroy(context_);
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    pw_thread_loop_destroy(loop_);
}

pw_stream* PipeWireClient::createStream(const char* name, pw_properties* properties, spa_hook& hook,
                                        const pw_stream_events& events, void* data) {
    if (context_ == nullptr || core_ != nullptr) {
        pw_properties_free(properties);
        errno = context_ == nullptr ? ENOMEM : EBUSY;
        return nullptr;
    }
    errno = 0;
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
        pw_properties_free(properties);
        errno = errno != 0 ? errno : ECONNREFUSED;
        return nullptr;
    }
    pw_stream* stream = pw_stream_new(core_, name, properties);
    if (stream == nullptr) {
        const int status = errno != 0 ? errno : ENOMEM;
        pw_core_disconnect(core_);
        core_ = nullptr;
        errno = status;
        return nullptr;
    }
    pw_stream_add_listener(stream, &hook, &events, data);
    return stream;
}

void PipeWireClient::destroyStream(pw_stream* stream) {
    if (stream != nullptr) {
        pw_stream_destroy(stream);
    }
    if (core_ != nullptr) {
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
}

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
