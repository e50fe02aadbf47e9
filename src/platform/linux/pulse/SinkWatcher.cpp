/*
 * Listens to the server's events, queries the server for details and tells the registered
 * listeners when the sink list, the default sink or a sink's ports changed. An event enters
 * through handle(); the request methods send a query whose answer comes back later, on the loop
 * thread, into an update method. The update methods compare that answer with the remembered
 * default sink name or port signature and notify on a difference. The connection's loop lock
 * guards all this state: the public methods take it, the private ones count on it being held.
 */
#include "platform/linux/pulse/SinkWatcher.h"

#include "base/Log.h"

#include <pulse/introspect.h>

namespace clatterly::pulse {

namespace {

// Calls the listeners one by one, looking each up again first, so a listener that an
// earlier one removed is skipped.
template <typename Listeners, typename... Args>
void callEach(Listeners& listeners, Args... args) {
    // The tokens are copied first because a listener may add or remove entries, which would upset
    // a running loop over the map. A listener added during the round waits for the next one.
    std::vector<ListenerToken> tokens;
    for (const auto& entry : listeners) {
        tokens.push_back(entry.first);
    }
    for (ListenerToken token : tokens) {
        auto found = listeners.find(token);
        if (found != listeners.end()) {
            // Calls a copy, so a listener that removes itself does not destroy the function it is
            // running in.
            auto listener = found->second;
            listener(args...);
        }
    }
}

}  // namespace

SinkWatcher::SinkWatcher(PulseConnection& connection) : connection_(connection) {
    MainloopLock lock(connection_.loop());
    connection_.setEventHandler([this](const ServerEvent& event) { handle(event); });
    // A context that is ready by now is queried at once, without waiting for a Connected event.
    if (connection_.readyContext() != nullptr) {
        requestDefaultSink();
        requestAllSinks();
    }
}

SinkWatcher::~SinkWatcher() {
    MainloopLock lock(connection_.loop());
    // The handler goes first, so no new event can start another request while the pending ones are
    // cancelled.
    connection_.setEventHandler(nullptr);
    // Their callbacks point at this object; cancelled, they never run.
    for (auto& operation : pending_) {
        pa_operation_cancel(operation.get());
    }
    pending_.clear();
}

ListenerToken SinkWatcher::addDeviceListListener(std::function<void()> listener) {
    MainloopLock lock(connection_.loop());
    // The three maps share one counter, so a token is unique across them: if the first listener
    // gets 1, the next gets 2 whatever its kind. That is why removeListener can erase from all
    // three maps without knowing the kind.
    listListeners_[nextToken_] = std::move(listener);
    return nextToken_++;
}

ListenerToken SinkWatcher::addDefaultDeviceListener(std::function<void()> listener) {
    MainloopLock lock(connection_.loop());
    defaultListeners_[nextToken_] = std::move(listener);
    return nextToken_++;
}

ListenerToken SinkWatcher::addDeviceChangeListener(std::function<void(AudioDeviceID)> listener) {
    MainloopLock lock(connection_.loop());
    changeListeners_[nextToken_] = std::move(listener);
    return nextToken_++;
}

void SinkWatcher::removeListener(ListenerToken token) {
    MainloopLock lock(connection_.loop());
    listListeners_.erase(token);
    defaultListeners_.erase(token);
    changeListeners_.erase(token);
}

void SinkWatcher::handle(const ServerEvent& event) {
    switch (event.kind) {
        case ServerEvent::Kind::Connected:
            // Forgetting the old state makes the coming answers a fresh baseline: they are stored
            // without notice, and a sink index is not compared with the sink that had it before.
            defaultKnown_ = false;
            signatures_.clear();
            requestDefaultSink();
            requestAllSinks();
            if (event.reconnected) {
                // Sent before the answers to the two requests are in; those then stay quiet
                // because nothing is known to compare them with.
                notifyDeviceList();
                notifyDefaultDevice();
            }
            return;
        case ServerEvent::Kind::Disconnected:
            pending_.clear();
            defaultKnown_ = false;
            defaultSink_.clear();
            server_.clear();
            signatures_.clear();
            notifyDeviceList();
            notifyDefaultDevice();
            return;
        case ServerEvent::Kind::Subscription:
            break;
    }
    switch (event.facility) {
        case PA_SUBSCRIPTION_EVENT_SINK:
            if (event.type == PA_SUBSCRIPTION_EVENT_NEW) {
                // Fetches the first port signature, the baseline against which a later jack change
                // is noticed.
                requestSink(event.index);
                notifyDeviceList();
            } else if (event.type == PA_SUBSCRIPTION_EVENT_REMOVE) {
                signatures_.erase(event.index);
                notifyDeviceList();
            } else {
                // Sinks also report changes such as volume; updateSink filters those out by
                // signature.
                requestSink(event.index);
            }
            break;
        // The event's index is the card's here, not a sink's, so it cannot go to requestSink.
        case PA_SUBSCRIPTION_EVENT_CARD:
            // A jack event on a sound card may reach us only as a card change.
            requestAllSinks();
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
            requestDefaultSink();
            break;
        default:
            break;
    }
}

// Takes ownership of the operation, which is null when the request could not be sent. Finished
// operations are dropped on the way, so pending_ does not grow with every event.
void SinkWatcher::track(pa_operation* operation) {
    if (operation == nullptr) {
        return;
    }
    std::erase_if(pending_, [](const OperationHandle& handle) {
        return pa_operation_get_state(handle.get()) != PA_OPERATION_RUNNING;
    });
    pending_.emplace_back(operation);
}

void SinkWatcher::requestDefaultSink() {
    pa_context* context = connection_.readyContext();
    if (context == nullptr) {
        return;
    }
    auto onInfo = [](pa_context*, const pa_server_info* info, void* self) {
        if (info != nullptr) {
            auto* watcher = static_cast<SinkWatcher*>(self);
            watcher->updateServer(info->server_name != nullptr ? info->server_name : "",
                                  info->server_version != nullptr ? info->server_version : "");
            watcher->updateDefaultSink(info->default_sink_name != nullptr ? info->default_sink_name
                                                                          : "");
        }
    };
    track(pa_context_get_server_info(context, onInfo, this));
}

void SinkWatcher::requestSink(uint32_t index) {
    pa_context* context = connection_.readyContext();
    if (context == nullptr) {
        return;
    }
    auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* self) {
        // libpulse ends the answer with a call whose eol is not 0 and whose info is null, also
        // when the sink has gone in the meantime; only a real record is used.
        if (eol == 0 && info != nullptr) {
            static_cast<SinkWatcher*>(self)->updateSink(snapshotOf(*info));
        }
    };
    track(pa_context_get_sink_info_by_index(context, index, onSink, this));
}

void SinkWatcher::requestAllSinks() {
    pa_context* context = connection_.readyContext();
    if (context == nullptr) {
        return;
    }
    auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* self) {
        if (eol == 0 && info != nullptr) {
            static_cast<SinkWatcher*>(self)->updateSink(snapshotOf(*info));
        }
    };
    track(pa_context_get_sink_info_list(context, onSink, this));
}

void SinkWatcher::updateServer(const std::string& name, const std::string& version) {
    std::string server = name.empty() ? "unknown" : name;
    if (!version.empty()) {
        server += ", version " + version;
    }
    // The server info is fetched again on every server event, so an unchanged text is not logged
    // again.
    if (server != server_) {
        // Once per connection: which server this is (PipeWire names itself in the name).
        audioLog.info("Sound server: %s", server.c_str());
        server_ = std::move(server);
    }
}

std::string SinkWatcher::server() const {
    MainloopLock lock(connection_.loop());
    return server_;
}

void SinkWatcher::updateDefaultSink(const std::string& name) {
    if (isDefaultSinkPlaceholder(name)) {
        return;  // the server is still choosing; its choice comes as another change
    }
    // The first answer "a" is only stored, a second "a" stays quiet, and "b" then notifies.
    bool changed = defaultKnown_ && name != defaultSink_;
    defaultKnown_ = true;
    defaultSink_ = name;
    if (changed) {
        notifyDefaultDevice();
    }
}

void SinkWatcher::updateSink(const SinkSnapshot& sink) {
    std::string signature = portSignature(sink);
    auto known = signatures_.find(sink.index);
    // Compared before the assignment below overwrites the old signature. A sink seen for the first
    // time counts as unchanged.
    bool changed = known != signatures_.end() && known->second != signature;
    signatures_[sink.index] = std::move(signature);
    if (changed) {
        notifyDeviceChange(deviceIDForSink(sink.index));
    }
}

void SinkWatcher::notifyDeviceList() {
    callEach(listListeners_);
}

void SinkWatcher::notifyDefaultDevice() {
    callEach(defaultListeners_);
}

void SinkWatcher::notifyDeviceChange(AudioDeviceID device) {
    callEach(changeListeners_, device);
}

}  // namespace clatterly::pulse
