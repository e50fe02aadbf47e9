#pragma once

#include "platform/linux/pulse/PulseHandles.h"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace clatterly::pulse {

// What the connection reports to its owner, on the main loop's thread with its lock held.
struct ServerEvent {
    enum class Kind {
        Connected,     // a connection became ready (the first one, or again after a loss)
        Disconnected,  // a ready connection was lost (server crashed, restarted, logout)
        Subscription,  // a subscription event; `facility`, `type` and `index` tell which
    };
    Kind kind;
    bool reconnected = false;  // Connected only: a connection existed before
    pa_subscription_event_type_t facility = PA_SUBSCRIPTION_EVENT_SINK;
    pa_subscription_event_type_t type = PA_SUBSCRIPTION_EVENT_NEW;
    uint32_t index = PA_INVALID_INDEX;
};

// One client connection to the sound server on a threaded main loop of its own (the thread
// named "pulse-audio", where every libpulse callback runs). The server may come and go: a
// lost connection is reported and replaced by a new one, tried every second, so the
// owner only sees Disconnected and later Connected again. Never autospawns a server.
//
// Thread rules: every method that takes no lock itself must be called with the lock held
// (MainloopLock), from any thread. Waiting methods must not be called on the loop thread.
class PulseConnection {
  public:
    using EventHandler = std::function<void(const ServerEvent&)>;

    static constexpr std::chrono::milliseconds kReplyTimeout{3000};
    static constexpr std::chrono::milliseconds kReconnectInterval{1000};

    // Starts the loop and the first connection attempt and waits up to `connectTimeout`
    // for it to become ready (it keeps trying in the background after that).
    explicit PulseConnection(std::string clientName,
                             std::chrono::milliseconds connectTimeout = kReplyTimeout);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_.get(); }

    // Sets who receives the events; takes the lock itself. Empty stops the delivery.
    void setEventHandler(EventHandler handler);

    // --- With the lock held.

    // The context when it is ready, else null.
    pa_context* readyContext() const;
    // A counted reference to the current context (which may not be ready).
    ContextRef currentContext() const { return context_; }
    // The status for a failed call: the context's error, or "connection refused" when no
    // context is ready.
    int lastError() const;

    // Waits (releasing the lock meanwhile) until `done` returns true, the timeout passes or
    // the connection changes state. Returns done(). Not on the loop thread.
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = kReplyTimeout);

    // Waits until the operation finishes. Returns 0 when it ran to its end, else a status.
    // Takes ownership of `operation` (null counts as a failed call).
    int waitForOperation(pa_operation* operation,
                         std::chrono::milliseconds timeout = kReplyTimeout);

    // True once the ready connection found the server to be PipeWire's pipewire-pulse (it
    // says so in its name), whose streams differ in a few ways from PulseAudio's.
    bool isPipeWire() const { return pipeWire_; }
    // True once the ready connection has heard the server's name (isPipeWire() is known).
    bool isServerIdentified() const { return identified_; }

    // Wakes the waiters; for callbacks of operations and streams.
    void signal() { pa_threaded_mainloop_signal(loop_.get(), 0); }

  private:
    void connect();
    void scheduleReconnect();
    void deliver(const ServerEvent& event);
    static void onContextState(pa_context* context, void* self);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type,
                               uint32_t index, void* self);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void onReconnectTimer(pa_mainloop_api* api, pa_time_event* event,
                                 const struct timeval* time, void* self);

    std::string clientName_;
    MainloopHandle loop_;
    ContextRef context_;
    bool ready_ = false;
    bool everConnected_ = false;
    bool pipeWire_ = false;
    bool identified_ = false;
    bool shuttingDown_ = false;
    pa_time_event* reconnectTimer_ = nullptr;
    EventHandler handler_;
};

}  // namespace clatterly::pulse
