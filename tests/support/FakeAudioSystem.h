#pragma once

#include "platform/AudioSystem.h"
#include "support/FakeOutputStream.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clatterly::test {

// A device of the fake sound server with every property the port can ask for. A missing
// value makes the matching query fail.
struct FakeDevice {
    AudioSystemDevice info;  // uid, name, deviceID, hasOutputStreams
    bool exists = true;      // false: deviceName() fails, as for a device that has gone
    bool uidReadable = true;
    std::optional<double> sampleRate = 48000.0;
    std::optional<uint32_t> bufferFrameSize = 512;
    std::optional<uint32_t> latencyFrames = 0;
    std::optional<uint32_t> safetyOffsetFrames = 0;
    TransportType transport = TransportType::Unknown;
    std::optional<bool> jackConnected;
    int setBufferFrameSizeStatus = 0;  // non-zero: setBufferFrameSize fails with it
};

// What a scripted status becomes at the port: an Error of the fake server, whose code is the
// status (so log lines show the number the test chose).
inline constexpr const char* fakeErrorDomain = "FakeAudio";
Error fakeError(int status);
Status fakeStatus(int status);

// The stream operations whose status a test can script.
enum class StreamOp { Create, Allocate, Enqueue, Start, Stop, SetDevice };

// An in-memory AudioSystem. Tests set up devices and the default device, fire the three
// kinds of listener as the server's notification thread would, script failures of the
// output streams, and play buffers of the streams the code under test created.
// Every member is safe from any thread; listeners run on the thread that fires them,
// without the fake's lock held.
class FakeAudioSystem final : public AudioSystem {
  public:
    FakeAudioSystem();
    ~FakeAudioSystem() override;

    static FakeDevice makeDevice(std::string uid, std::string name, AudioDeviceID id,
                                 double sampleRate = 48000.0);

    // --- The device layer as the code under test sees it.
    Result<std::vector<AudioSystemDevice>> devices() override;
    std::optional<AudioDeviceID> defaultOutputDevice() override;
    std::optional<std::string> deviceName(AudioDeviceID device) override;
    std::optional<std::string> deviceUID(AudioDeviceID device) override;
    std::optional<double> nominalSampleRate(AudioDeviceID device) override;
    Status setBufferFrameSize(AudioDeviceID device, uint32_t frames) override;
    std::optional<uint32_t> bufferFrameSize(AudioDeviceID device) override;
    std::optional<uint32_t> deviceLatencyFrames(AudioDeviceID device) override;
    std::optional<uint32_t> safetyOffsetFrames(AudioDeviceID device) override;
    TransportType transportType(AudioDeviceID device) override;
    std::optional<bool> isJackConnected(AudioDeviceID device) override;
    ListenerToken addDeviceListListener(std::function<void()> listener) override;
    ListenerToken addDefaultDeviceListener(std::function<void()> listener) override;
    ListenerToken addDeviceChangeListener(std::function<void(AudioDeviceID)> listener) override;
    void removeListener(ListenerToken token) override;
    Result<std::unique_ptr<OutputStream>> createOutputStream(
        const StreamFormat& format, OutputStream::Callback callback) override;

    // --- Setting up devices. Changes do not fire listeners; fire them explicitly.
    void setDevices(std::vector<FakeDevice> devices);
    void addDevice(FakeDevice device);
    void removeDevice(const std::string& uid);
    void updateDevice(AudioDeviceID device, const std::function<void(FakeDevice&)>& change);
    void setDefaultOutputDevice(std::optional<AudioDeviceID> device);
    // Non-zero makes devices() fail as a whole with this status (it then lists nothing).
    void setDeviceListStatus(int status);

    // --- Firing listeners on the calling thread.
    void fireDeviceListChanged();
    void fireDefaultDeviceChanged();
    void fireDeviceChanged(AudioDeviceID device);
    size_t listenerCount() const;

    // --- Scripting stream failures. Each call of the operation, on any stream, takes the
    // next scripted status; with the script empty it gets the default status (0 unless set).
    void scriptStatuses(StreamOp op, std::vector<int> statuses);
    void setDefaultStatus(StreamOp op, int status);
    int nextStatus(StreamOp op);

    // --- Observing streams and device writes.
    size_t streamsCreated() const;
    size_t liveStreamCount() const;
    // The newest stream that still exists, or null. Valid until that stream is destroyed.
    FakeOutputStream* latestStream() const;
    std::vector<std::pair<AudioDeviceID, uint32_t>> bufferFrameSizeWrites() const;
    size_t devicesQueryCount() const;

    // Plays the next buffer of the newest started stream on the calling thread, which takes
    // the part of the back end's audio thread. Safe while other threads destroy streams: a
    // stream's destructor waits for a render in progress. Returns whether a buffer played.
    bool renderNext();

  private:
    friend class FakeOutputStream;
    void registerStream(FakeOutputStream* stream);
    void unregisterStream(FakeOutputStream* stream);
    FakeDevice* findLocked(AudioDeviceID device);

    mutable std::mutex mutex_;
    std::vector<FakeDevice> devices_;
    std::optional<AudioDeviceID> defaultDevice_;
    int deviceListStatus_ = 0;
    size_t devicesQueryCount_ = 0;
    std::vector<std::pair<AudioDeviceID, uint32_t>> bufferWrites_;

    ListenerToken nextToken_ = 1;
    std::map<ListenerToken, std::function<void()>> listListeners_;
    std::map<ListenerToken, std::function<void()>> defaultListeners_;
    std::map<ListenerToken, std::function<void(AudioDeviceID)>> changeListeners_;

    std::map<StreamOp, std::deque<int>> scripts_;
    std::map<StreamOp, int> defaultStatuses_;

    // Held while a buffer plays through renderNext and while a stream unregisters, so a
    // stream never dies under a running callback.
    std::mutex renderMutex_;
    std::vector<FakeOutputStream*> streams_;
    size_t streamsCreated_ = 0;
};

}  // namespace clatterly::test
