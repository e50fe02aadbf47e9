#pragma once

#include "platform/linux/pulse/PulseConnection.h"
#include "platform/linux/pulse/SinkSnapshot.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace clatterly::pulse {

// Synchronous questions to the server, one round trip each. Call them with the connection's
// lock held and never on its loop thread; they answer nothing when the server is gone or
// does not reply in time, or has no such sink, and then set `status` (when given) to why.

std::optional<std::vector<SinkSnapshot>> listSinks(PulseConnection& connection,
                                                   int* status = nullptr);
std::optional<SinkSnapshot> sinkByIndex(PulseConnection& connection, uint32_t index);
std::optional<SinkSnapshot> sinkByName(PulseConnection& connection, const std::string& name,
                                       int* status = nullptr);

// The name of the server's default sink; empty when the server has none.
std::optional<std::string> defaultSinkName(PulseConnection& connection);

// The latency offset set on a card's port, in microseconds.
std::optional<int64_t> portLatencyOffset(PulseConnection& connection, uint32_t card,
                                         const std::string& port);

}  // namespace clatterly::pulse
