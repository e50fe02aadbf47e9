/*
 * Maps a volume from 0 to 1 onto an integer slider and back. A user's change arrives as a slider
 * position, is rounded to the step, stored and passed to the callback. setVolume goes the other
 * way with the slider's signals blocked, so it reports nothing.
 */
#include "ui/qt/VolumeSliderMenuItem.h"

#include <QHBoxLayout>
#include <QSlider>

#include <cmath>

namespace clatterly {

VolumeSliderMenuItem::VolumeSliderMenuItem(double volume,
                                           std::function<void(double)> onVolumeChange, double step,
                                           QWidget* parent)
    : QWidget(parent),
      slider_(new QSlider(Qt::Horizontal, this)),
      volume_(volume),
      onVolumeChange_(std::move(onVolumeChange)),
      step_(step) {
    setObjectName("volumeSliderMenuItem");
    slider_->setObjectName("volumeSlider");
    slider_->setRange(0, positions);
    slider_->setPageStep(positions / 10);
    slider_->setSingleStep(positions / 100);
    // Report on release only: every report stores the volume and reaches the engine.
    slider_->setTracking(false);
    slider_->setFixedHeight(20);
    slider_->setMinimumWidth(120);
    // Set before the signal is connected, so the initial value is not reported. A volume of 0.5
    // becomes position 50000.
    slider_->setValue(static_cast<int>(std::lround(volume * positions)));
    connect(slider_, &QSlider::valueChanged, this, &VolumeSliderMenuItem::valueChanged);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(15, 0, 15, 0);
    layout->addWidget(slider_);
    setMinimumSize(180, 20);
}

void VolumeSliderMenuItem::setVolume(double volume) {
    volume_ = volume;
    const QSignalBlocker blocker(slider_);
    slider_->setValue(static_cast<int>(std::lround(volume * positions)));
}

double VolumeSliderMenuItem::roundedToStep(double value, double step) {
    return std::round(value / step) * step;
}

void VolumeSliderMenuItem::valueChanged(int position) {
    // With a step of 0.05, position 52600 is 0.526, or 10.52 steps; that rounds to 11, and 0.55 is
    // reported.
    const double rounded = roundedToStep(static_cast<double>(position) / positions, step_);
    volume_ = rounded;
    if (onVolumeChange_) {
        onVolumeChange_(rounded);
    }
}

}  // namespace clatterly
