/*
 * Builds the page on which global shortcuts are recorded and removed. Each row holds a recorder
 * that asks the shortcut facility to capture the next combination and afterwards reads the stored
 * one back, so the facility remains the one source of what is shown. Recorders take their words
 * from the current language when made, and a language change replaces them. One that is destroyed
 * while recording cancels the recording.
 */
#include "ui/qt/ShortcutsSettingsPage.h"

#include "control/GlobalShortcutFacility.h"
#include "ui/LocalizationManager.h"
#include "ui/SettingsPageModel.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace clatterly {

namespace {

// The recorder control: shows the combination; a click records the next one (Escape
// cancels, Backspace clears); the small button beside it removes the combination.
class ShortcutRecorder final : public QWidget {
  public:
    ShortcutRecorder(GlobalShortcutFacility& facility, const LocalizationManager& localization,
                     std::string name)
        : facility_(facility), localization_(localization), name_(std::move(name)) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        record_ = new QPushButton(this);
        record_->setObjectName(QString::fromStdString(name_) + "Record");
        // Wide enough for its own words in every state, so that both recorders line up.
        int widest = 0;
        // Measures both prompts, as the button switches between them. A widest prompt of 110
        // pixels gives 134, so the minimum stays 150; one of 140 gives 164.
        for (const std::string& word :
             {localization_.recordShortcutTitle(), localization_.typeShortcutTitle()}) {
            widest = std::max(
                widest, record_->fontMetrics().horizontalAdvance(QString::fromStdString(word)));
        }
        record_->setMinimumWidth(std::max(150, widest + 24));
        clear_ = makeGlyphButton(
            QStringLiteral("✕"), QString::fromStdString(localization_.clearShortcutTitle()),
            [this] { clearShortcut(); }, this);
        clear_->setObjectName(QString::fromStdString(name_) + "Clear");
        // Both recorders line up whether or not they hold a combination.
        QSizePolicy keepSpace = clear_->sizePolicy();
        keepSpace.setRetainSizeWhenHidden(true);
        clear_->setSizePolicy(keepSpace);
        layout->addWidget(record_);
        layout->addWidget(clear_);
        connect(record_, &QPushButton::clicked, this, [this] { toggleRecording(); });
        show(facility_.shortcut(name_));
    }

    ~ShortcutRecorder() override {
        // A rebuild or a change of tab can delete the recorder in the middle of a recording;
        // without this the facility would go on recording for a control that no longer exists.
        if (recording_) {
            facility_.cancelRecording();
        }
    }

  private:
    // Hides QWidget::show inside this class: it sets the button's text and does not make the
    // recorder visible. The clear button appears only when there is a combination to remove.
    void show(const std::optional<Shortcut>& shortcut) {
        record_->setText(
            QString::fromStdString(shortcut ? shortcutText(*shortcut, localization_.current())
                                            : localization_.recordShortcutTitle()));
        clear_->setVisible(shortcut.has_value());
    }

    void toggleRecording() {
        // A second click while recording cancels it and puts back the stored combination in place
        // of the prompt.
        if (recording_) {
            recording_ = false;
            facility_.cancelRecording();
            show(facility_.shortcut(name_));
            return;
        }
        // Flag and prompt are set before the recording starts, so the handler's reset always comes
        // after them.
        recording_ = true;
        record_->setText(QString::fromStdString(localization_.typeShortcutTitle()));
        QPointer<ShortcutRecorder> self(this);
        // The handler ignores the outcome and the combination it is given. Reading the stored
        // shortcut covers a new combination, a cleared one and a cancelled recording in the same
        // way.
        facility_.startRecording(
            name_, [self](GlobalShortcutFacility::RecordingOutcome, std::optional<Shortcut>) {
                // Called on the main queue; the page may have been rebuilt meanwhile.
                if (self) {
                    self->recording_ = false;
                    self->show(self->facility_.shortcut(self->name_));
                }
            });
    }

    void clearShortcut() {
        // An empty optional removes the combination stored under this name.
        facility_.setShortcut(name_, std::nullopt);
        show(std::nullopt);
    }

    GlobalShortcutFacility& facility_;
    const LocalizationManager& localization_;
    // The facility's key for the shortcut, and the stem of both buttons' object names.
    std::string name_;
    QPushButton* record_;
    QAbstractButton* clear_;
    // True from the click that starts a recording until it ends or is cancelled.
    bool recording_ = false;
};

}  // namespace

ShortcutsSettingsPage::ShortcutsSettingsPage(SettingsWindowServices& services, QWidget* parent)
    : SettingsPage(services, parent) {
    setObjectName("shortcutsPage");
    // Called here and not in the base constructor, where the virtual rebuild could not yet reach
    // this class.
    build();
}

ShortcutsSettingsPage::~ShortcutsSettingsPage() = default;

QWidget* ShortcutsSettingsPage::recorder(const char* name) {
    // Made without a parent; the row it is added to takes ownership.
    return new ShortcutRecorder(services_.shortcuts, services_.localization, name);
}

void ShortcutsSettingsPage::rebuild() {
    // Deletes the old recorders first, so a language change during a recording also ends that
    // recording.
    clearSections();
    const LocalizationManager& l = services_.localization;
    auto* global = new SettingsSection(text(l.globalTitle()));
    global->setObjectName("globalSection");
    global->addRow("toggleClatterlyRecorder", text(l.toggleAppShortcutTitle()),
                   text(l.toggleAppShortcutDescription()), recorder(ShortcutName::toggleClatterly),
                   false);
    global->addRow("toggleCleaningModeRecorder", text(l.toggleCleaningModeShortcutTitle()),
                   text(l.toggleCleaningModeShortcutDescription()),
                   recorder(ShortcutName::toggleCleaningMode), true);
    addSection(global);
    finishSections();
}

}  // namespace clatterly
