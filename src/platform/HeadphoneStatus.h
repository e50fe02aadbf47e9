#pragma once

namespace clatterly {

// The two headphone checks the settings ask when "autoEnableOnHeadphone" is switched on;
// the headphone detector answers them.
class HeadphoneStatus {
  public:
    virtual ~HeadphoneStatus() = default;
    virtual bool isBluetoothAudioConnected() = 0;
    virtual bool isWiredHeadphoneConnected() = 0;
};

}  // namespace clatterly
