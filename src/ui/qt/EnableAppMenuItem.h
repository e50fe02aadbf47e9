#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace clatterly {

class ClatterlyToggle;

// The master switch row of the menu: the application's name in bold on the left, the
// switch on the right. The switch flips itself and tells the action its new state; the
// row never reads the state back (the menu rebuilds it from the real state).
class EnableAppMenuItem final : public QWidget {
    Q_OBJECT

  public:
    EnableAppMenuItem(const QString& title, bool isOn, std::function<void(bool)> action,
                      QWidget* parent = nullptr);

    ClatterlyToggle* toggle() const { return toggle_; }
    QLabel* label() const { return label_; }

  private:
    ClatterlyToggle* toggle_;
    QLabel* label_;
    std::function<void(bool)> toggleAction_;
};

}  // namespace clatterly
