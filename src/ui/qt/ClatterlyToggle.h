#pragma once

#include <QWidget>

#include <functional>

namespace clatterly {

// A small two-state switch: a rounded track and a round knob that jumps between the two
// ends. A click flips it and tells onChange the new state. Always 36 x 18.
class ClatterlyToggle final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int trackW = 32;
    static constexpr int trackH = 18;
    static constexpr int dotW = 14;

    explicit ClatterlyToggle(QWidget* parent = nullptr);

    bool isOn() const { return isOn_; }
    void setOn(bool on);

    // Called after every click with the new state.
    std::function<void(bool)> onChange;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    bool isOn_ = false;
};

}  // namespace clatterly
