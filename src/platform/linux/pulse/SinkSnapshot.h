#pragma once

#include "platform/AudioSystem.h"

#include <pulse/introspect.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace clatterly::pulse {

// A copy of what the server says about one sink, made inside the info callback so it can be
// used after libpulse has freed its record.
struct SinkPortSnapshot {
    std::string name;
    uint32_t type = PA_DEVICE_PORT_TYPE_UNKNOWN;
    int available = PA_PORT_AVAILABLE_UNKNOWN;
};

struct SinkSnapshot {
    uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    uint32_t rate = 0;
    uint32_t card = PA_INVALID_INDEX;
    std::string activePort;
    std::map<std::string, std::string> properties;
    std::vector<SinkPortSnapshot> ports;
};

SinkSnapshot snapshotOf(const pa_sink_info& info);

// The sink a server makes up while it has no other (module-always-sink, which PulseAudio
// desktops and pipewire-pulse load): "Dummy Output", playing into nothing. It is not a
// device anyone can choose, and it goes as soon as a real one comes.
inline bool isStandInSink(const std::string& name) {
    return name == "auto_null";
}

// What pipewire-pulse names as the default sink for a moment while its session manager
// picks a new one (the old default went away): no sink, the real name follows.
inline bool isDefaultSinkPlaceholder(const std::string& name) {
    return name == "@DEFAULT_SINK@";
}

// Sink indexes start at 0, device ids at 1 (0 is never a device).
inline AudioDeviceID deviceIDForSink(uint32_t index) {
    return index + 1;
}
inline std::optional<uint32_t> sinkIndexForDevice(AudioDeviceID device) {
    if (device == 0) {
        return std::nullopt;
    }
    return device - 1;
}

// Bluetooth when the sink sits on the Bluetooth bus (or its API or name say BlueZ); built-in
// for a sound card on the PCI or platform bus driven through ALSA (from the properties, else
// from the ALSA sink's name), or any sink that calls itself internal.
TransportType transportOf(const SinkSnapshot& sink);

// Whether something is plugged into the sink's headphone port (a port of type headphones,
// or one named like "analog-output-headphones"). Empty when the sink has no such port or
// its jack cannot sense.
std::optional<bool> headphoneJackOf(const SinkSnapshot& sink);

// What a jack event changes: the active port and the availability of every port. Two
// snapshots with the same signature look the same to the headphone checks.
std::string portSignature(const SinkSnapshot& sink);

}  // namespace clatterly::pulse
