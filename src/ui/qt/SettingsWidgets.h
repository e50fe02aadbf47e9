#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QScrollArea>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace clatterly {

// A small on/off switch: a rounded track with a round knob. Checkable; `clicked` reports
// the user's changes, setChecked changes it silently.
class SwitchButton final : public QAbstractButton {
    Q_OBJECT

  public:
    explicit SwitchButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A titled group of rows on a lightly tinted, rounded background. Each row pairs a title
// and an optional explanation with one control on its right.
class SettingsSection final : public QWidget {
    Q_OBJECT

  public:
    SettingsSection(const QString& title, QWidget* parent = nullptr);

    // A widget right of the title (a refresh button, for example).
    void setTrailing(QWidget* widget);

    // Appends a row. `name` becomes the control's object name and, with "Title" and
    // "Subtitle" appended, the labels' object names. A divider follows unless `isLast`.
    void addRow(const QString& name, const QString& title, const QString& subtitle,
                QWidget* control, bool isLast);

    QLabel* titleLabel() const { return title_; }

  private:
    QLabel* title_;
    QWidget* header_;
    QVBoxLayout* rows_;
};

// A plain button that shows "Open ↗" and opens something.
QAbstractButton* makeOpenButton(const QString& openTitle, std::function<void()> action,
                                QWidget* parent = nullptr);

// A small round button showing one glyph, for install, remove and refresh.
QAbstractButton* makeGlyphButton(const QString& glyph, const QString& toolTip,
                                 std::function<void()> action, QWidget* parent = nullptr);

// The scrolling body of a page: sections stacked top to bottom with 20 pixels of margin.
class SettingsPageBody : public QScrollArea {
    Q_OBJECT

  public:
    explicit SettingsPageBody(QWidget* parent = nullptr);

  protected:
    // Deletes every section at once, for a rebuild; never call it from a section's handler.
    void clearSections();
    void addSection(QWidget* section);
    void addHeader(QWidget* header);
    void finishSections();

  private:
    QWidget* content_;
    QVBoxLayout* layout_;
};

}  // namespace clatterly
