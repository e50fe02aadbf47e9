/*
 * Keeps one client context connected to the sound server and lets other threads wait for its
 * replies. connect() creates a context, onContextState follows it, and a failed or ended context
 * starts a one-shot timer whose callback drops it and calls connect() again. Callbacks change the
 * shared state on the loop thread and then signal; waitUntil sleeps on that signal and checks its
 * condition again after each wake-up. The loop's lock guards all of this state, and waiting
 * releases it so that the callbacks can run.
 */
#include "platform/linux/pulse/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/timeval.h>

#include <stdexcept>
#include <string>

namespace clatterly::pulse {

namespace {

// A one-shot timer on the loop that wakes the waiters when a wait has lasted long enough,
// so no wait can hang on a server that stopped answering. Created and freed with the lock.
class WaitDeadline {
  public:
    WaitDeadline(pa_threaded_mainloop* loop, std::chrono::milliseconds timeout)
        : loop_(loop), api_(pa_threaded_mainloop_get_api(loop)) {
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
        event_ = api_->time_new(api_, &when, &WaitDeadline::fire, this);
    }
    // Frees the timer before the object leaves the waiter's stack, as fire() would otherwise write
    // through a dangling pointer.
    ~WaitDeadline() {
        if (event_ != nullptr) {
            api_->time_free(event_);
        }
    }
    WaitDeadline(const WaitDeadline&) = delete;
    WaitDeadline& operator=(const WaitDeadline&) = delete;

    bool expired() const { return expired_; }

  private:
    static void fire(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
        auto* deadline = static_cast<WaitDeadline*>(self);
        deadline->expired_ = true;
        pa_threaded_mainloop_signal(deadline->loop_, 0);
    }

    pa_threaded_mainloop* loop_;
    pa_mainloop_api* api_;
    pa_time_event* event_ = nullptr;
    bool expired_ = false;
};

void signalLoop(pa_operation*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// The callbacks are cleared before the disconnect, so the state change it causes does not come
// back into onContextState and schedule another attempt. A context that has already failed or
// ended is not disconnected again.
void detach(pa_context* context) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        pa_context_disconnect(context);
    }
}

}  // namespace

// Throws only when the loop cannot be created or started. A missing server is no error: the object
// is then built unconnected, with the reconnect timer running.
PulseConnection::PulseConnection(std::string clientName, std::chrono::milliseconds connectTimeout)
    : clientName_(std::move(clientName)), loop_(pa_threaded_mainloop_new()) {
    if (!loop_) {
        throw std::runtime_error("cannot create the PulseAudio main loop");
    }
    pa_threaded_mainloop_set_name(loop_.get(), "pulse-audio");
    if (pa_threaded_mainloop_start(loop_.get()) < 0) {
        throw std::runtime_error("cannot start the PulseAudio main loop");
    }
    MainloopLock lock(loop_.get());
    connect();
    // Either ready, or failed and waiting for the next attempt.
    waitUntil([this] { return ready_ || reconnectTimer_ != nullptr; }, connectTimeout);
}

// Must run neither on the loop thread nor with the lock held, because stopping the loop joins its
// thread, and that thread needs the lock to finish. The timer and the context go first, under the
// lock, since both belong to the loop and the timer holds a raw pointer to this object.
PulseConnection::~PulseConnection() {
    {
        MainloopLock lock(loop_.get());
        shuttingDown_ = true;
        handler_ = nullptr;
        if (reconnectTimer_ != nullptr) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_.get());
            api->time_free(reconnectTimer_);
            reconnectTimer_ = nullptr;
        }
        if (context_) {
            detach(context_.get());
            context_.reset();
        }
    }
    loop_.reset();
}

// Once this returns on another thread, the previous handler is not running and will not be called
// again, as events are delivered with the lock held.
void PulseConnection::setEventHandler(EventHandler handler) {
    MainloopLock lock(loop_.get());
    handler_ = std::move(handler);
}

pa_context* PulseConnection::readyContext() const {
    return ready_ ? context_.get() : nullptr;
}

int PulseConnection::lastError() const {
    if (!ready_ || !context_) {
        return PA_ERR_CONNECTIONREFUSED;
    }
    int error = pa_context_errno(context_.get());
    // Callers read 0 as success, so a failed call for which the context has no error recorded
    // still gets a nonzero code.
    return error != 0 ? error : PA_ERR_UNKNOWN;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
    if (done()) {
        return true;
    }
    if (pa_threaded_mainloop_in_thread(loop_.get())) {
        return false;  // Waiting here would stop the very loop that has to answer.
    }
    WaitDeadline deadline(loop_.get(), timeout);
    // A signal wakes every waiter, whatever it was meant for, so the condition is checked again
    // after each one.
    while (!done() && !deadline.expired()) {
        pa_threaded_mainloop_wait(loop_.get());
    }
    // Asked once more, so a result that arrives together with the deadline still counts as
    // success.
    return done();
}

// On the loop thread an operation that is still running is cancelled at once and reported as
// PA_ERR_TIMEOUT, because waitUntil refuses to wait there.
int PulseConnection::waitForOperation(pa_operation* operation, std::chrono::milliseconds timeout) {
    if (operation == nullptr) {
        return lastError();
    }
    OperationHandle handle(operation);
    pa_operation_set_state_callback(operation, signalLoop, loop_.get());
    bool finished = waitUntil(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    if (!finished) {
        // Cancelled, its callback never runs, so the caller's result may go out of scope.
        pa_operation_cancel(operation);
        return PA_ERR_TIMEOUT;
    }
    // An operation can also end as cancelled, for instance when its context is disconnected. That
    // counts as a failure and gets the connection's error.
    return pa_operation_get_state(operation) == PA_OPERATION_DONE ? 0 : lastError();
}

void PulseConnection::connect() {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_.get());
    ProplistHandle properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, clientName_.c_str());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ICON_NAME, "clatterly");
    pa_context* context = pa_context_new_with_proplist(api, clientName_.c_str(), properties.get());
    if (context == nullptr) {
        scheduleReconnect();
        return;
    }
    // Stored before the context is connected, because onContextState ignores any context other
    // than this one, and state changes can arrive while pa_context_connect is still running.
    context_ = ContextRef::adopt(context);
    pa_context_set_state_callback(context, &PulseConnection::onContextState, this);
    pa_context_set_subscribe_callback(context, &PulseConnection::onSubscription, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        scheduleReconnect();
    }
}

void PulseConnection::scheduleReconnect() {
    // At most one timer is pending, so several failure paths may ask for the same attempt. A
    // connect call that fails after its state callback has already scheduled one adds nothing.
    if (reconnectTimer_ != nullptr || shuttingDown_) {
        return;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_.get());
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(kReconnectInterval.count()) * PA_USEC_PER_MSEC);
    reconnectTimer_ = api->time_new(api, &when, &PulseConnection::onReconnectTimer, this);
}

void PulseConnection::onReconnectTimer(pa_mainloop_api* api, pa_time_event* event, const timeval*,
                                       void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    api->time_free(event);
    // Cleared before connect(), since scheduleReconnect does nothing while a timer is recorded.
    // With the old pointer left in place, a failed attempt would be the last one.
    connection->reconnectTimer_ = nullptr;
    if (connection->context_) {
        detach(connection->context_.get());
        connection->context_.reset();
    }
    connection->connect();
}

// Runs the handler on the loop thread with the lock held, so the handler must not wait for a
// reply. It must not call setEventHandler either, which would replace the function while it runs.
void PulseConnection::deliver(const ServerEvent& event) {
    if (handler_) {
        handler_(event);
    }
}

void PulseConnection::onContextState(pa_context* context, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    if (context != connection->context_.get()) {
        return;
    }
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            // Set before Connected is delivered, so the handler already gets the context from
            // readyContext(). The subscription is requested before that too, ahead of any query
            // the handler sends.
            connection->ready_ = true;
            auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                            PA_SUBSCRIPTION_MASK_SERVER |
                                                            PA_SUBSCRIPTION_MASK_CARD);
            // Dropping the handle at the end of the block only gives up this reference; the
            // request itself goes on. The same holds for the server info request below.
            OperationHandle subscribe(pa_context_subscribe(context, mask, nullptr, nullptr));
            OperationHandle identify(
                pa_context_get_server_info(context, &PulseConnection::onServerInfo, self));
            ServerEvent event{ServerEvent::Kind::Connected};
            event.reconnected = connection->everConnected_;
            connection->everConnected_ = true;
            connection->deliver(event);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            // An attempt that never became ready ends here too. It is retried without a
            // Disconnected event, so the owner hears of a loss only after a Connected. The flags
            // are cleared before the delivery, so the handler finds no ready context.
            bool wasReady = connection->ready_;
            connection->ready_ = false;
            connection->pipeWire_ = false;
            connection->identified_ = false;
            if (wasReady) {
                connection->deliver(ServerEvent{ServerEvent::Kind::Disconnected});
            }
            connection->scheduleReconnect();
            break;
        }
        default:
            break;
    }
    connection->signal();
}

void PulseConnection::onServerInfo(pa_context* context, const pa_server_info* info, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    // A failed request arrives with null info and leaves the server unidentified, so waiters for
    // its name run into their timeout.
    if (context != connection->context_.get() || info == nullptr || info->server_name == nullptr) {
        return;
    }
    // "PulseAudio (on PipeWire 0.3.65)"; PulseAudio itself says "pulseaudio".
    connection->pipeWire_ = std::string(info->server_name).find("PipeWire") != std::string::npos;
    connection->identified_ = true;
    connection->signal();
}

void PulseConnection::onSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t index,
                                     void* self) {
    ServerEvent event{ServerEvent::Kind::Subscription};
    // The type packs two values into one number, separated by the masks: 0x29 splits into facility
    // 0x09, a card, and type 0x20, a removal.
    event.facility =
        static_cast<pa_subscription_event_type_t>(type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK);
    event.type = static_cast<pa_subscription_event_type_t>(type & PA_SUBSCRIPTION_EVENT_TYPE_MASK);
    event.index = index;
    static_cast<PulseConnection*>(self)->deliver(event);
}

}  // namespace clatterly::pulse
