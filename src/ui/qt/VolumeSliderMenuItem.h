#pragma once

#include <QWidget>

#include <functional>

class QSlider;

namespace clatterly {

// The volume row: a small slider from 0 to 1 that reports only when the user lets go of
// the knob or clicks the track, never while dragging. The reported value is rounded to
// `step`, halves away from zero.
class VolumeSliderMenuItem final : public QWidget {
    Q_OBJECT

  public:
    // The slider's resolution: values between its positions cannot be set.
    static constexpr int positions = 100000;

    VolumeSliderMenuItem(double volume, std::function<void(double)> onVolumeChange, double step,
                         QWidget* parent = nullptr);

    // The value shown; written after each change.
    double volume() const { return volume_; }
    void setVolume(double volume);

    QSlider* slider() const { return slider_; }

    // round(value / step) * step, with halves away from zero.
    static double roundedToStep(double value, double step);

  private:
    void valueChanged(int position);

    QSlider* slider_;
    double volume_;
    std::function<void(double)> onVolumeChange_;
    double step_;
};

}  // namespace clatterly
