/*
 * Copies the server's description of a sink into a SinkSnapshot and draws conclusions from that
 * copy. snapshotOf is the one place that reads PulseAudio's own structures; the other functions
 * work on the snapshot alone, so they need neither a connection nor its lock.
 */
#include "platform/linux/pulse/SinkSnapshot.h"

#include <algorithm>
#include <cctype>

namespace clatterly::pulse {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes outside ASCII may be as plain char.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A missing key reads as an empty string, so callers can compare without a check first.
std::string property(const SinkSnapshot& sink, const char* key) {
    auto found = sink.properties.find(key);
    return found == sink.properties.end() ? std::string() : found->second;
}

// The name is the fallback for ports whose type does not say headphones.
bool isHeadphonePort(const SinkPortSnapshot& port) {
    return port.type == PA_DEVICE_PORT_TYPE_HEADPHONES ||
           lowercase(port.name).find("headphones") != std::string::npos;
}

}  // namespace

SinkSnapshot snapshotOf(const pa_sink_info& info) {
    SinkSnapshot sink;
    sink.index = info.index;
    sink.name = info.name != nullptr ? info.name : "";
    sink.description = info.description != nullptr ? info.description : "";
    sink.rate = info.sample_spec.rate;
    sink.card = info.card;
    if (info.active_port != nullptr && info.active_port->name != nullptr) {
        sink.activePort = info.active_port->name;
    }
    if (info.proplist != nullptr) {
        void* state = nullptr;
        while (const char* key = pa_proplist_iterate(info.proplist, &state)) {
            // Null for a value that is not valid text; such binary properties are left out.
            const char* value = pa_proplist_gets(info.proplist, key);
            if (value != nullptr) {
                sink.properties[key] = value;
            }
        }
    }
    for (uint32_t i = 0; i < info.n_ports; ++i) {
        const pa_sink_port_info* port = info.ports[i];
        if (port != nullptr && port->name != nullptr) {
            sink.ports.push_back({port->name, port->type, port->available});
        }
    }
    return sink;
}

// The first match wins. The name test for built-in sinks counts only without a bus: a sink with
// api "alsa", bus "usb" and no form factor falls through to Unknown.
TransportType transportOf(const SinkSnapshot& sink) {
    const std::string bus = property(sink, "device.bus");
    const std::string api = property(sink, "device.api");
    // pipewire-pulse lists a sink with its node's properties, where the device's bus may be
    // missing; the node names of both servers carry it ("bluez_output.<address>.1",
    // "alsa_output.pci-0000_00_1f.3.analog-stereo").
    if (bus == "bluetooth" || api == "bluez5" || sink.name.starts_with("bluez_output.") ||
        sink.name.starts_with("bluez_sink.")) {
        return TransportType::Bluetooth;
    }
    if (api == "alsa" && (bus == "pci" || bus == "platform")) {
        return TransportType::BuiltIn;
    }
    if (property(sink, "device.form_factor") == "internal") {
        return TransportType::BuiltIn;
    }
    if (bus.empty() && (sink.name.starts_with("alsa_output.pci-") ||
                        sink.name.starts_with("alsa_output.platform-"))) {
        return TransportType::BuiltIn;
    }
    return TransportType::Unknown;
}

// One available headphone port settles it as true, whatever the others say. False needs at least
// one port reported unavailable: "no" plus "unknown" gives false, while "unknown" alone, or no
// headphone port, gives no answer.
std::optional<bool> headphoneJackOf(const SinkSnapshot& sink) {
    std::optional<bool> connected;
    for (const auto& port : sink.ports) {
        if (!isHeadphonePort(port)) {
            continue;
        }
        if (port.available == PA_PORT_AVAILABLE_YES) {
            return true;
        }
        if (port.available == PA_PORT_AVAILABLE_NO) {
            connected = false;
        }
    }
    return connected;
}

// Comparing two signatures shows a change of active port, of the ports or of their availability.
// Active port "a" with ports "a" (unknown, 0) and "b" (no, 1) gives "a|a=0|b=1"; port order
// matters too.
std::string portSignature(const SinkSnapshot& sink) {
    std::string signature = sink.activePort;
    for (const auto& port : sink.ports) {
        signature += "|" + port.name + "=" + std::to_string(port.available);
    }
    return signature;
}

}  // namespace clatterly::pulse
