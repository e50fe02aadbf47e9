/*
 * Drives the menu's own controls with synthetic mouse events and checks what they draw and what
 * they report. Each control hands its result to a callback, which the tests collect in a vector,
 * so both the values and the number of calls are checked. The pitch buttons take their delays from
 * a ManualDispatcher, where time moves only when a test calls advance(), so no test has to sleep.
 * The slider is tried both by setting its state and by a mouse drag, and the Grant Access dialog
 * is checked for its copy button.
 */
#include "support/WidgetApplication.h"

#include "base/ManualDispatcher.h"
#include "ui/qt/ClatterlyToggle.h"
#include "ui/qt/EnableAppMenuItem.h"
#include "ui/qt/GrantAccessDialog.h"
#include "ui/qt/PitchVariationButtonRow.h"
#include "ui/qt/VolumeSliderMenuItem.h"

#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace clatterly {
namespace {

class MenuControlsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::ensureWidgetApplication(); }
};

// grab() renders the widget into an image, even if it was never shown. The coordinates are pixels
// of that image, so they match the widget's own at a scale factor of 1.
QRgb pixel(QWidget& widget, int x, int y) {
    return widget.grab().toImage().pixel(x, y);
}

TEST_F(MenuControlsTest, ToggleFlipsOnEachClickAndTellsTheNewStateOnce) {
    ClatterlyToggle toggle;
    std::vector<bool> changes;
    toggle.onChange = [&](bool on) { changes.push_back(on); };
    EXPECT_EQ(toggle.size(), QSize(36, 18));

    // Off: grey track, knob at the left.
    EXPECT_EQ(pixel(toggle, 30, 9), QColor::fromRgbF(0.78f, 0.78f, 0.78f).rgb());
    // Row 9 is the middle of the 18-pixel height. The points used for the other state are these
    // two mirrored across the width of 36: 11 becomes 25 and 30 becomes 6.
    EXPECT_EQ(pixel(toggle, 11, 9), QColor(Qt::white).rgb());

    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isOn());
    EXPECT_EQ(changes, std::vector<bool>{true});
    // On: yellow-green track, knob at the right.
    EXPECT_EQ(pixel(toggle, 6, 9), QColor::fromRgbF(0.8f, 1.0f, 0.0f).rgb());
    EXPECT_EQ(pixel(toggle, 25, 9), QColor(Qt::white).rgb());

    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle.isOn());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    // Other mouse buttons neither flip the switch nor report anything, so the count stays at 2.
    QTest::mouseClick(&toggle, Qt::RightButton);
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(MenuControlsTest, EnableRowShowsItsTitleAndPassesTheSwitchOn) {
    std::vector<bool> actions;
    // The row is created with new because the test deletes it partway through, to see what its
    // switch does afterwards.
    auto* row = new EnableAppMenuItem("Clatterly", true, [&](bool on) { actions.push_back(on); });
    row->resize(180, 24);
    row->show();
    EXPECT_EQ(row->label()->text(), "Clatterly");
    EXPECT_TRUE(row->label()->font().bold());
    EXPECT_TRUE(row->toggle()->isOn());
    // The switch sits at the right edge, 12 from it.
    EXPECT_EQ(row->toggle()->geometry().right(), 180 - 12 - 1);
    EXPECT_EQ(row->label()->geometry().left(), 14);

    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    // The row started switched on, so the first click reports off.
    EXPECT_EQ(actions, std::vector<bool>{false});
    // Once the row is gone, a late click on a surviving switch does nothing.
    ClatterlyToggle* toggle = row->toggle();
    // Without a parent the switch is no longer deleted along with the row, so the test has to
    // delete it itself at the end.
    toggle->setParent(nullptr);
    delete row;
    QTest::mouseClick(toggle, Qt::LeftButton);
    // The action still refers to this test's vector, but the click must not reach it once the row
    // is gone.
    EXPECT_EQ(actions.size(), 1u);
    delete toggle;
}

TEST_F(MenuControlsTest, SliderEmitsOnlyOnReleaseRoundedHalfAwayFromZero) {
    struct Case {
        int position;  // of VolumeSliderMenuItem::positions
        double emitted;
    };
    // 12345 is 0.12345 of the range and rounds to 0.12. 12500 is 0.125, exactly between two steps,
    // and goes up to 0.13. 99999 rounds to the full 1.0 and 4999 to 0.05.
    const Case cases[] = {{12345, 0.12}, {12500, 0.13}, {99999, 1.0}, {4999, 0.05}, {0, 0.0}};
    for (const Case& c : cases) {
        std::vector<double> emitted;
        VolumeSliderMenuItem item(
            0.5, [&](double v) { emitted.push_back(v); }, 0.01);
        QSlider* slider = item.slider();
        // A drag: the knob moves while held, and nothing is told until it is let go.
        slider->setSliderDown(true);
        slider->setSliderPosition(c.position);
        EXPECT_TRUE(emitted.empty()) << c.position;
        // volume() keeps the last reported value during the drag, here the 0.5 given at
        // construction, although the knob has already moved.
        EXPECT_DOUBLE_EQ(item.volume(), 0.5);
        // Letting go is the one moment that reports, and by then the value is already rounded.
        slider->setSliderDown(false);
        ASSERT_EQ(emitted.size(), 1u) << c.position;
        EXPECT_DOUBLE_EQ(emitted[0], c.emitted) << c.position;
        EXPECT_DOUBLE_EQ(item.volume(), c.emitted);
    }
    // Half away from zero sends -0.125 to -0.13; rounding halves upwards would give -0.12.
    EXPECT_DOUBLE_EQ(VolumeSliderMenuItem::roundedToStep(-0.125, 0.01), -0.13);
}

TEST_F(MenuControlsTest, SliderDraggedWithTheMouseReportsAtRelease) {
    std::vector<double> emitted;
    VolumeSliderMenuItem item(
        0.0, [&](double v) { emitted.push_back(v); }, 0.01);
    item.resize(180, 20);
    item.show();
    QSlider* slider = item.slider();
    // At volume 0 the knob sits at the left end, so a point 4 pixels in and halfway down lands on
    // it. A press beside the knob would not start a drag.
    const QPoint knob = slider->rect().topLeft() + QPoint(4, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, {}, knob);
    QTest::mouseMove(slider, knob + QPoint(60, 0));
    EXPECT_TRUE(emitted.empty());
    EXPECT_GT(slider->sliderPosition(), 0);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, knob + QPoint(60, 0));
    ASSERT_EQ(emitted.size(), 1u);
    // The exact value depends on how wide the current style draws the knob, so the test asks only
    // for a move to the right.
    EXPECT_GT(emitted[0], 0.0);
}

class PitchRowTest : public MenuControlsTest {
  protected:
    PitchVariationButtonRow makeRow(float selected) {
        // The row is returned as a temporary and so is built directly in the caller's variable.
        // This matters because a QWidget can be neither copied nor moved; a named local variable
        // would not compile here.
        return PitchVariationButtonRow(
            {0, 2.5f, 5, 7.5f, 10}, selected, [&](float v) { written.push_back(v); },
            [&](float v) { selectedValues.push_back(v); }, dispatcher);
    }

    // Belongs to the fixture, so it outlives the rows that the tests create as local variables.
    ManualDispatcher dispatcher;
    std::vector<float> written;
    std::vector<float> selectedValues;
};

TEST_F(PitchRowTest, LabelsAndSelection) {
    auto row = makeRow(5);
    QStringList labels;
    std::vector<bool> selected;
    for (auto* button : row.buttons()) {
        // Whole numbers appear without a decimal point: 5 is "5", while 2.5 keeps its fraction.
        labels << PitchVariationButton::label(button->value());
        selected.push_back(button->isSelected());
    }
    EXPECT_EQ(labels.join(" "), "0 2.5 5 7.5 10");
    EXPECT_EQ(selected, (std::vector<bool>{false, false, true, false, false}));
    // A value that is none of the choices selects none.
    auto other = makeRow(3);
    for (auto* button : other.buttons()) {
        EXPECT_FALSE(button->isSelected());
    }
}

// Times count from the first click. The press lasts 0.1 s and then reports, and the cool-down is
// over at 0.4 s. Clicks during the cool-down are dropped, but a press that began before it still
// reports.
TEST_F(PitchRowTest, ButtonFiresAfterTheShortPressThenCoolsDown) {
    auto row = makeRow(0);
    PitchVariationButton* button = row.buttons()[3];
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->isPressed());
    EXPECT_DOUBLE_EQ(button->scale(), 0.93);
    EXPECT_TRUE(selectedValues.empty());

    dispatcher.advance(0.1);
    EXPECT_FALSE(button->isPressed());
    EXPECT_TRUE(button->isCoolingDown());
    EXPECT_DOUBLE_EQ(button->opacity(), 0.4);
    // Both callbacks get the value when the press ends, one to write it and one to tell of the
    // selection.
    EXPECT_EQ(written, std::vector<float>{7.5f});
    EXPECT_EQ(selectedValues, std::vector<float>{7.5f});

    // Clicks during the cool-down are ignored.
    dispatcher.advance(0.2);
    // This click comes at 0.3 s. If it counted, it would report at 0.4 s and spoil the totals
    // checked further down.
    QTest::mouseClick(button, Qt::LeftButton);
    dispatcher.advance(0.05);
    EXPECT_EQ(selectedValues.size(), 1u);
    dispatcher.advance(0.05);
    EXPECT_FALSE(button->isCoolingDown());
    EXPECT_DOUBLE_EQ(button->opacity(), 1.0);

    // Afterwards it fires again; a second click within the press counts as well.
    QTest::mouseClick(button, Qt::LeftButton);
    dispatcher.advance(0.05);
    // Each press has its own delay: the clicks at 0.4 s and 0.45 s report at 0.5 s and 0.55 s. The
    // second one reports although the first has started a new cool-down by then.
    QTest::mouseClick(button, Qt::LeftButton);
    dispatcher.advance(0.05);
    EXPECT_EQ(selectedValues.size(), 2u);
    dispatcher.advance(0.05);
    EXPECT_EQ(selectedValues, (std::vector<float>{7.5f, 7.5f, 7.5f}));
}

TEST_F(PitchRowTest, HoverEnlargesOnlyUnselectedButtons) {
    auto row = makeRow(5);
    row.show();
    PitchVariationButton* selected = row.buttons()[2];
    PitchVariationButton* other = row.buttons()[0];
    // The events are sent straight to the buttons, so the result does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(selected, &enter);
    QApplication::sendEvent(other, &enter);
    // The selected button ignores the pointer altogether: it is not marked as hovered and keeps
    // its size.
    EXPECT_FALSE(selected->isHovered());
    EXPECT_DOUBLE_EQ(selected->scale(), 1.0);
    EXPECT_TRUE(other->isHovered());
    EXPECT_DOUBLE_EQ(other->scale(), 1.05);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(other, &leave);
    EXPECT_FALSE(other->isHovered());
}

TEST_F(PitchRowTest, AButtonDeletedBeforeItsDelaysEndIsLeftAlone) {
    auto* row = new PitchVariationButtonRow(
        {0, 5}, 0, nullptr, [&](float v) { selectedValues.push_back(v); }, dispatcher);
    QTest::mouseClick(row->buttons()[1], Qt::LeftButton);
    // Deleting the row takes its buttons with it while the press delay is still waiting in the
    // dispatcher. Advancing by a full second then runs past every delay, and the waiting work must
    // notice that its button is gone.
    delete row;
    dispatcher.advance(1.0);
    EXPECT_TRUE(selectedValues.empty());
}

TEST_F(MenuControlsTest, GrantAccessDialogCopiesTheExactCommand) {
    GrantAccessDialog dialog("Zugriff erlauben", "sudo usermod -aG input ada", AppLanguage::german);
    EXPECT_EQ(dialog.windowTitle(), "Zugriff erlauben");
    EXPECT_TRUE(dialog.commandField()->isReadOnly());
    EXPECT_EQ(dialog.copyButton()->text(), "Kopieren");
    // Emptied first, so that a command left over from elsewhere cannot make the check pass.
    QApplication::clipboard()->clear();
    QTest::mouseClick(dialog.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "sudo usermod -aG input ada");
    // The button's own text confirms the copy, in the language the dialog was given.
    EXPECT_EQ(dialog.copyButton()->text(), "Kopiert");
}

}  // namespace
}  // namespace clatterly
