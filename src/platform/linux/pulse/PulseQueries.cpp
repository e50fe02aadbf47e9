/*
 * Turns PulseAudio's asynchronous introspection calls into plain return values. A query takes the
 * ready context, starts an operation with a pointer to a local result, and blocks in
 * waitForOperation while the callback fills that local; a nonzero result discards whatever was
 * collected. Sink lookups share collectSink as their callback, and those for one sink also share
 * single, so their error handling is the same.
 */
#include "platform/linux/pulse/PulseQueries.h"

#include <pulse/error.h>
#include <pulse/introspect.h>

namespace clatterly::pulse {

namespace {

// The library ends a list with one more call that has eol nonzero and no info, so only calls with
// eol 0 carry a sink. The info lives only for the duration of the callback, hence the snapshot.
void collectSink(pa_context*, const pa_sink_info* info, int eol, void* result) {
    if (eol == 0 && info != nullptr) {
        static_cast<std::vector<SinkSnapshot>*>(result)->push_back(snapshotOf(*info));
    }
}

void setStatus(int* status, int value) {
    if (status != nullptr) {
        *status = value;
    }
}

// `start` must pass its void* on as collectSink's userdata: it is the address of `found`, which
// collectSink casts back to a vector.
std::optional<SinkSnapshot> single(PulseConnection& connection,
                                   const std::function<pa_operation*(pa_context*, void*)>& start,
                                   int* status = nullptr) {
    pa_context* context = connection.readyContext();
    if (context == nullptr) {
        setStatus(status, connection.lastError());
        return std::nullopt;
    }
    std::vector<SinkSnapshot> found;
    const int result = connection.waitForOperation(start(context, &found));
    // An operation can succeed and still deliver nothing; that becomes PA_ERR_NOENTITY, while a
    // failed one keeps its own code.
    if (result != 0 || found.empty()) {
        setStatus(status, result != 0 ? result : PA_ERR_NOENTITY);
        return std::nullopt;
    }
    setStatus(status, 0);
    return std::move(found.front());
}

}  // namespace

// An empty list counts as success: a server without sinks gives an empty vector and status 0, and
// nullopt is left for failures.
std::optional<std::vector<SinkSnapshot>> listSinks(PulseConnection& connection, int* status) {
    pa_context* context = connection.readyContext();
    if (context == nullptr) {
        setStatus(status, connection.lastError());
        return std::nullopt;
    }
    std::vector<SinkSnapshot> sinks;
    const int result =
        connection.waitForOperation(pa_context_get_sink_info_list(context, collectSink, &sinks));
    setStatus(status, result);
    if (result != 0) {
        return std::nullopt;
    }
    return sinks;
}

std::optional<SinkSnapshot> sinkByIndex(PulseConnection& connection, uint32_t index) {
    return single(connection, [index](pa_context* context, void* result) {
        return pa_context_get_sink_info_by_index(context, index, collectSink, result);
    });
}

std::optional<SinkSnapshot> sinkByName(PulseConnection& connection, const std::string& name,
                                       int* status) {
    return single(
        connection,
        [&name](pa_context* context, void* result) {
            return pa_context_get_sink_info_by_name(context, name.c_str(), collectSink, result);
        },
        status);
}

std::optional<std::string> defaultSinkName(PulseConnection& connection) {
    pa_context* context = connection.readyContext();
    if (context == nullptr) {
        return std::nullopt;
    }
    // Stays nullopt if the callback gets no info, which keeps that case apart from a server
    // without a default sink.
    std::optional<std::string> name;
    auto onInfo = [](pa_context*, const pa_server_info* info, void* result) {
        if (info != nullptr) {
            *static_cast<std::optional<std::string>*>(result) =
                info->default_sink_name != nullptr ? info->default_sink_name : "";
        }
    };
    if (connection.waitForOperation(pa_context_get_server_info(context, onInfo, &name)) != 0) {
        return std::nullopt;
    }
    return name;
}

std::optional<int64_t> portLatencyOffset(PulseConnection& connection, uint32_t card,
                                         const std::string& port) {
    pa_context* context = connection.readyContext();
    // A sink that belongs to no card has PA_INVALID_INDEX here, so no round trip is spent on it.
    if (context == nullptr || card == PA_INVALID_INDEX || port.empty()) {
        return std::nullopt;
    }
    // Holds the caller's string by reference, which works because this function waits for the
    // operation before it returns.
    struct Query {
        const std::string& port;
        std::optional<int64_t> offset;
    } query{port, std::nullopt};
    auto onCard = [](pa_context*, const pa_card_info* info, int eol, void* userdata) {
        auto* query = static_cast<Query*>(userdata);
        if (eol != 0 || info == nullptr) {
            return;
        }
        for (uint32_t i = 0; i < info->n_ports; ++i) {
            if (info->ports[i] != nullptr && info->ports[i]->name != nullptr &&
                query->port == info->ports[i]->name) {
                query->offset = info->ports[i]->latency_offset;
            }
        }
    };
    // A card without a port of that name also ends in nullopt, since `offset` is then never set.
    if (connection.waitForOperation(
            pa_context_get_card_info_by_index(context, card, onCard, &query)) != 0) {
        return std::nullopt;
    }
    return query.offset;
}

}  // namespace clatterly::pulse
