/*
 * Builds sink snapshots by hand and checks what is derived from them: the transport, the state of
 * the headphone jack, a signature of the ports and the device ID for a sink index. Each snapshot
 * is filled in memory, so no sound server takes part. The transport and jack tests walk tables of
 * cases and print the properties, name or index of a case that fails. The signature and ID tests
 * compare single results directly.
 */
#include "platform/linux/pulse/SinkSnapshot.h"

#include <gtest/gtest.h>

namespace clatterly::pulse {
namespace {

// Fills in only the properties and ports. A test that depends on another field, such as the name,
// sets it on the returned sink.
SinkSnapshot sinkWith(std::map<std::string, std::string> properties,
                      std::vector<SinkPortSnapshot> ports = {}) {
    SinkSnapshot sink;
    sink.properties = std::move(properties);
    sink.ports = std::move(ports);
    return sink;
}

TEST(SinkSnapshotTest, TransportFromTheSinkProperties) {
    struct Case {
        std::map<std::string, std::string> properties;
        TransportType expected;
    };
    // The ALSA cases need both properties: "alsa" with "pci" is built in, but "pci" alone stays
    // Unknown. A form factor of "internal" is enough without either.
    const Case cases[] = {
        {{{"device.bus", "bluetooth"}, {"device.api", "bluez5"}}, TransportType::Bluetooth},
        {{{"device.api", "alsa"}, {"device.bus", "pci"}}, TransportType::BuiltIn},
        {{{"device.api", "alsa"}, {"device.bus", "platform"}}, TransportType::BuiltIn},
        {{{"device.form_factor", "internal"}}, TransportType::BuiltIn},
        // A USB card is neither, even through ALSA.
        {{{"device.api", "alsa"}, {"device.bus", "usb"}}, TransportType::Unknown},
        {{{"device.bus", "pci"}}, TransportType::Unknown},
        {{}, TransportType::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transportOf(sinkWith(c.properties)), c.expected)
            << testing::PrintToString(c.properties);
    }
}

// What pipewire-pulse may list: the node's properties and name, without the device's bus.
TEST(SinkSnapshotTest, TransportFromTheSinkNameWhenTheBusIsMissing) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> properties;
        TransportType expected;
    };
    // With no bus given, the API or the name has to decide. "headset" says nothing by itself, so
    // "bluez5" makes it Bluetooth, while the ALSA names count as built in for their "pci" or
    // "platform" part.
    const Case cases[] = {
        {"bluez_output.00_1B_66_AA_BB_CC.1", {}, TransportType::Bluetooth},
        {"bluez_sink.00_1B_66_AA_BB_CC.a2dp_sink", {}, TransportType::Bluetooth},
        {"headset", {{"device.api", "bluez5"}}, TransportType::Bluetooth},
        {"alsa_output.pci-0000_00_1f.3.analog-stereo",
         {{"device.api", "alsa"}},
         TransportType::BuiltIn},
        {"alsa_output.platform-sound.stereo-fallback", {}, TransportType::BuiltIn},
        // A named bus wins over the name; USB cards stay unknown.
        {"alsa_output.pci-0000_00_1f.3.analog-stereo",
         {{"device.bus", "usb"}},
         TransportType::Unknown},
        {"alsa_output.usb-Generic_USB_Audio-00.analog-stereo", {}, TransportType::Unknown},
    };
    for (const auto& c : cases) {
        SinkSnapshot sink = sinkWith(c.properties);
        sink.name = c.name;
        EXPECT_EQ(transportOf(sink), c.expected) << c.name;
    }
}

TEST(SinkSnapshotTest, JackSenseFromTheHeadphonePort) {
    const SinkPortSnapshot speakerYes{"analog-output-speaker", PA_DEVICE_PORT_TYPE_SPEAKER,
                                      PA_PORT_AVAILABLE_YES};
    const SinkPortSnapshot namedYes{"analog-output-headphones", PA_DEVICE_PORT_TYPE_UNKNOWN,
                                    PA_PORT_AVAILABLE_YES};
    const SinkPortSnapshot namedNo{"analog-output-headphones", PA_DEVICE_PORT_TYPE_UNKNOWN,
                                   PA_PORT_AVAILABLE_NO};
    // The name does not mention headphones here, so only the port type can identify it. The two
    // ports above are the reverse: their type is unknown and the name decides.
    const SinkPortSnapshot typedYes{"[Out] Headset", PA_DEVICE_PORT_TYPE_HEADPHONES,
                                    PA_PORT_AVAILABLE_YES};
    const SinkPortSnapshot typedUnknown{"[Out] Headset", PA_DEVICE_PORT_TYPE_HEADPHONES,
                                        PA_PORT_AVAILABLE_UNKNOWN};
    struct Case {
        std::vector<SinkPortSnapshot> ports;
        std::optional<bool> expected;
    };
    // No value means that the jack state cannot be told, which differs from false for unplugged.
    // That is the result without a headphone port, and also when the port's availability is
    // unknown. With several headphone ports one available port is enough, so namedNo with typedYes
    // gives true.
    const Case cases[] = {
        {{}, std::nullopt},
        {{speakerYes}, std::nullopt},
        {{speakerYes, namedYes}, true},
        {{speakerYes, namedNo}, false},
        {{typedYes}, true},
        {{typedUnknown}, std::nullopt},
        {{namedNo, typedYes}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(headphoneJackOf(sinkWith({}, cases[i].ports)), cases[i].expected) << i;
    }
}

TEST(SinkSnapshotTest, SignatureChangesWithJackStateOnly) {
    SinkSnapshot before = sinkWith(
        {}, {{"analog-output-speaker", PA_DEVICE_PORT_TYPE_SPEAKER, PA_PORT_AVAILABLE_UNKNOWN},
             {"analog-output-headphones", PA_DEVICE_PORT_TYPE_HEADPHONES, PA_PORT_AVAILABLE_NO}});
    before.activePort = "analog-output-speaker";
    SinkSnapshot renamed = before;
    // Neither the description nor the sample rate may enter the signature, so changing both must
    // leave it equal.
    renamed.description = "Another name";
    renamed.rate = 44100;
    EXPECT_EQ(portSignature(before), portSignature(renamed));

    SinkSnapshot plugged = before;
    // Index 1 is the headphone port from the list above. Its availability and the active port
    // change together, as when a plug goes in.
    plugged.ports[1].available = PA_PORT_AVAILABLE_YES;
    plugged.activePort = "analog-output-headphones";
    EXPECT_NE(portSignature(before), portSignature(plugged));
}

TEST(SinkSnapshotTest, DeviceIdsSkipZero) {
    // Sink index 0 becomes ID 1 and ID 1 leads back to index 0. This keeps ID 0 free to stand for
    // no sink, so looking it up gives no index.
    EXPECT_EQ(deviceIDForSink(0), 1u);
    EXPECT_EQ(sinkIndexForDevice(1), 0u);
    EXPECT_EQ(sinkIndexForDevice(0), std::nullopt);
}

}  // namespace
}  // namespace clatterly::pulse
