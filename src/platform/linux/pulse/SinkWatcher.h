#pragma once

#include "platform/AudioSystem.h"
#include "platform/linux/pulse/PulseConnection.h"
#include "platform/linux/pulse/SinkSnapshot.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace clatterly::pulse {

// Turns the server's events into the three kinds of device listeners:
//   - device list: a sink was added or removed, or the server went away or came back;
//   - default device: the server's default sink is another one (compared by name, so the
//     many other server changes stay quiet), or the server went away or came back;
//   - device change: a sink's ports changed (a jack was plugged or unplugged), also when
//     the server reports it through the sink's card.
// Listeners are called on the connection's loop thread with its lock held; they may add
// or remove listeners, but must not wait for the server. Adding and removing take the lock,
// so a listener that was removed is never called afterwards.
class SinkWatcher {
  public:
    explicit SinkWatcher(PulseConnection& connection);
    ~SinkWatcher();
    SinkWatcher(const SinkWatcher&) = delete;
    SinkWatcher& operator=(const SinkWatcher&) = delete;

    ListenerToken addDeviceListListener(std::function<void()> listener);
    ListenerToken addDefaultDeviceListener(std::function<void()> listener);
    ListenerToken addDeviceChangeListener(std::function<void(AudioDeviceID)> listener);
    void removeListener(ListenerToken token);

    // The server this connection reached, as it names itself ("pulseaudio, version 16.1",
    // "PulseAudio (on PipeWire 0.3.65), version 15.0.0"); empty while there is none.
    std::string server() const;

  private:
    void handle(const ServerEvent& event);
    void requestDefaultSink();
    void requestSink(uint32_t index);
    void requestAllSinks();
    void track(pa_operation* operation);
    void updateServer(const std::string& name, const std::string& version);
    void updateDefaultSink(const std::string& name);
    void updateSink(const SinkSnapshot& sink);

    void notifyDeviceList();
    void notifyDefaultDevice();
    void notifyDeviceChange(AudioDeviceID device);

    PulseConnection& connection_;
    std::vector<OperationHandle> pending_;
    std::string server_;
    std::string defaultSink_;
    bool defaultKnown_ = false;
    std::map<uint32_t, std::string> signatures_;

    ListenerToken nextToken_ = 1;
    std::map<ListenerToken, std::function<void()>> listListeners_;
    std::map<ListenerToken, std::function<void()>> defaultListeners_;
    std::map<ListenerToken, std::function<void(AudioDeviceID)>> changeListeners_;
};

}  // namespace clatterly::pulse
