#pragma once

#include "ui/AppLanguage.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace clatterly {

class Dispatcher;

// One choice of the pitch row. A click fires it 0.1 s after release, with a short press-in;
// then it cools down for 0.3 s, dimmed, and ignores clicks. The delays run on the main
// queue of the dispatcher, so tests drive them with the virtual clock.
class PitchVariationButton final : public QWidget {
    Q_OBJECT

  public:
    static constexpr double pressDuration = 0.1;
    static constexpr double coolDownDuration = 0.3;

    PitchVariationButton(float value, bool isSelected, std::function<void()> onSelect,
                         Dispatcher& dispatcher, QWidget* parent = nullptr,
                         AppLanguage language = AppLanguage::english);

    float value() const { return value_; }
    bool isSelected() const { return isSelected_; }
    bool isHovered() const { return isHovered_; }
    bool isPressed() const { return isPressed_; }
    bool isCoolingDown() const { return isCoolingDown_; }

    // "0", "5", "10" for whole numbers, "2.5" otherwise ("2,5" in German and the other
    // languages that write a decimal comma).
    static QString label(float value, AppLanguage language = AppLanguage::english);
    // The drawn size relative to the resting size.
    double scale() const;
    double opacity() const { return isCoolingDown_ ? 0.4 : 1.0; }

    QSize sizeHint() const override { return {28, 20}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void setHover(bool hovered);
    void fire();

    float value_;
    QString label_;
    bool isSelected_;
    std::function<void()> onSelect_;
    Dispatcher& dispatcher_;
    bool isHovered_ = false;
    bool isPressed_ = false;
    bool isCoolingDown_ = false;
};

// The pitch row: one button per value, left to right. The button whose value equals the
// selected one exactly is shown selected. Choosing writes the value through `select` and
// then tells `onSelect`.
class PitchVariationButtonRow final : public QWidget {
    Q_OBJECT

  public:
    PitchVariationButtonRow(std::vector<float> values, float selected,
                            std::function<void(float)> select, std::function<void(float)> onSelect,
                            Dispatcher& dispatcher, QWidget* parent = nullptr,
                            AppLanguage language = AppLanguage::english);

    const std::vector<PitchVariationButton*>& buttons() const { return buttons_; }

  private:
    std::vector<PitchVariationButton*> buttons_;
};

}  // namespace clatterly
