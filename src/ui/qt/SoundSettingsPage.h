#pragma once

#include "ui/qt/SettingsPage.h"

#include <QPointer>

class QComboBox;
class QSlider;

namespace clatterly {

// The Sound tab: volume, output device and mouse sounds, the filters, latency and idle stop.
class SoundSettingsPage final : public SettingsPage {
    Q_OBJECT

  public:
    SoundSettingsPage(SettingsWindowServices& services, QWidget* parent = nullptr);

  private:
    void rebuild() override;
    void readVolume();
    void readDevices();
    void readSelectedDevice();
    void readSettings();
    void readMouseSound();

    QPointer<QSlider> volume_;
    QPointer<QComboBox> device_;
    QPointer<SwitchButton> mouseSound_;
    QPointer<SwitchButton> disableModifierKeys_;
    QPointer<SwitchButton> ignoreRapidKeyEvents_;
    QPointer<SwitchButton> autoMute_;
    QPointer<SwitchButton> autoEnableOnHeadphones_;
    QPointer<QComboBox> latency_;
    QPointer<QComboBox> idleTimeout_;
};

}  // namespace clatterly
